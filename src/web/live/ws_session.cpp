#include "web/live/ws_session.h"

#include "web/live/session_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace velmar {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

UpdateTrackingServer::UpdateTrackingServer(TcpSocket stream, Worker& worker, UpdateFeed feed,
                                           ConnectionPermit permit)
    : ws_(std::move(stream)), worker_(worker), feed_(std::move(feed)), permit_(std::move(permit)) {}

void UpdateTrackingServer::start(UpgradeRequest request) {
  worker_.track(weak_from_this());
  prepare_session_socket(ws_, request);
  ws_.async_accept(request, [self = shared_from_this()](error_code ec) { self->on_accept(ec); });
}

void UpdateTrackingServer::on_accept(error_code ec) {
  if (ec) return;
  open_ = true;
  ws_.text(true);
  // Subscribe before asking for a refresh, so the answer reaches this page too.
  feed_.fanout->add(weak_from_this());
  feed_.broker->issue(VelmarUpdateMessage(VelmarUpdateMessage::Refresh{}));
  do_read();
}

void UpdateTrackingServer::do_read() {
  // Incoming data frames mean nothing to us; pings are answered by the stream
  // itself with the same payload.
  ws_.async_read(incoming_, [self = shared_from_this()](error_code ec, std::size_t) {
    self->incoming_.clear();
    if (ec) {
      self->open_ = false;
      return;
    }
    self->do_read();
  });
}

void UpdateTrackingServer::receive(UpdateMessage message) {
  if (!open_) return;
  queue_.push(std::move(message.state), writing_);
  if (!writing_) do_write();
}

void UpdateTrackingServer::receive_all(std::vector<UpdateMessage> messages) {
  if (!open_) return;
  for (auto& message : messages) queue_.push(std::move(message.state), writing_);
  if (!writing_ && !queue_.empty()) do_write();
}

void UpdateTrackingServer::do_write() {
  writing_ = true;
  // With small tables waiting behind this one, hold partial packets until
  // the queue drains: a burst of a single video's tables then crosses in a
  // few full segments instead of one segment (and one wake-up of the page)
  // per table. Big tables fill their segments anyway and go out at once.
  constexpr std::size_t kBatchBelow = 16 * 1024;
  const bool batch = queue_.size() > 1 && queue_.front()->json_size() < kBatchBelow;
  if (batch != corked_) set_cork(batch);
  ws_.async_write(boost::asio::buffer(queue_.front()->json()),
                  [self = shared_from_this()](error_code ec, std::size_t) {
                    self->writing_ = false;
                    if (ec) {
                      self->open_ = false;
                      self->queue_.clear();
                      return;
                    }
                    self->queue_.pop_front();
                    if (!self->queue_.empty()) return self->do_write();
                    if (self->corked_) self->set_cork(false);
                  });
}

void UpdateTrackingServer::set_cork(bool on) {
  const int value = on ? 1 : 0;
  auto& socket = beast::get_lowest_layer(ws_);
  // Failing only costs the batching, so the result is not checked.
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
  corked_ = on;
}

void UpdateTrackingServer::stop(bool) {
  open_ = false;
  boost::system::error_code ignored;
  beast::get_lowest_layer(ws_).close(ignored);
}

void ws_index(TcpSocket stream, UpgradeRequest request, Worker& worker, UpdateFeed feed,
              ConnectionPermit permit) {
  std::make_shared<UpdateTrackingServer>(std::move(stream), worker, std::move(feed), std::move(permit))
      ->start(std::move(request));
}

}  // namespace velmar
