#pragma once
// The paced session's definitions, for the streams it is instantiated with.
#include "web/live/paced_session.h"

#include "web/live/session_socket.h"

namespace velmar {

namespace paced_detail {

inline void close_stream(TcpSocket& stream) {
  boost::system::error_code ignored;
  stream.close(ignored);
}

template <class Stream>
void close_stream(Stream& stream) {
  stream.close();
}

}  // namespace paced_detail

template <class Stream>
PacedTableSession<Stream>::PacedTableSession(Stream stream, Worker& worker, UpdateFeed feed, ConnectionPermit permit)
    : ws_(std::move(stream)), worker_(worker), feed_(std::move(feed)), permit_(std::move(permit)) {}

template <class Stream>
void PacedTableSession<Stream>::start(UpgradeRequest request) {
  worker_.track(this->weak_from_this());
  prepare_session_socket(ws_, request);
  ws_.async_accept(request, [self = this->shared_from_this()](error_code ec) { self->on_accept(ec); });
}

template <class Stream>
void PacedTableSession<Stream>::on_accept(error_code ec) {
  if (ec) return;
  open_ = true;
  ws_.text(true);
  // Subscribe before asking for a refresh, so the answer reaches this page too.
  feed_.fanout->add(this->weak_from_this());
  feed_.broker->issue(VelmarUpdateMessage(VelmarUpdateMessage::Refresh{}));
  do_read();
}

template <class Stream>
void PacedTableSession<Stream>::do_read() {
  // Every data frame from the page says it has taken in a table; pings are
  // answered by the stream itself.
  ws_.async_read(incoming_, [self = this->shared_from_this()](error_code ec, std::size_t) {
    self->incoming_.clear();
    if (ec) {
      self->open_ = false;
      self->pacer_.clear();
      return;
    }
    self->pacer_.acknowledge();
    self->do_write();
    self->do_read();
  });
}

template <class Stream>
void PacedTableSession<Stream>::receive(UpdateMessage message) {
  if (!open_) return;
  pacer_.offer(std::move(message.state));
  do_write();
}

template <class Stream>
void PacedTableSession<Stream>::receive_all(std::vector<UpdateMessage> messages) {
  // Each would replace the one before: only the newest can ever be sent.
  if (!messages.empty()) receive(std::move(messages.back()));
}

template <class Stream>
void PacedTableSession<Stream>::do_write() {
  auto frame = pacer_.take();
  if (!frame) return;
  const std::string& json = frame->json();
  ws_.async_write(boost::asio::buffer(json),
                  [self = this->shared_from_this(), frame = std::move(frame)](error_code ec, std::size_t) {
                    self->pacer_.written();
                    if (ec) {
                      self->open_ = false;
                      self->pacer_.clear();
                      return;
                    }
                    self->do_write();
                  });
}

template <class Stream>
void PacedTableSession<Stream>::stop(bool) {
  open_ = false;
  paced_detail::close_stream(boost::beast::get_lowest_layer(ws_));
}

}  // namespace velmar
