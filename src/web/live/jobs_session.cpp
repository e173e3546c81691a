/*
 * Runs one WebSocket connection for the job list. start registers with the worker and accepts the
 * handshake. Only after acceptance does the session watch JobControl and start a read loop that
 * discards whatever the page sends. Frames go through a bounded queue with at most one async_write
 * outstanding. Every handler holds a shared_ptr, which keeps the session alive while an operation
 * is pending.
 */
#include "web/live/jobs_session.h"

#include "web/live/session_socket.h"

namespace velmar {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

JobsSession::JobsSession(TcpSocket stream, Worker& worker, RuntimeHandle runtime, JobControl& jobs,
                         ConnectionPermit permit)
    : ws_(std::move(stream)), worker_(worker), runtime_(std::move(runtime)), jobs_(jobs), permit_(std::move(permit)) {}

void JobsSession::start(UpgradeRequest request) {
  worker_.track(weak_from_this());
  prepare_session_socket(ws_, request);
  ws_.async_accept(request, [self = shared_from_this()](error_code ec) { self->on_accept(ec); });
}

void JobsSession::on_accept(error_code ec) {
  if (ec) return;
  open_ = true;
  ws_.text(true);
  jobs_.watch(Address<JobsFrame>(runtime_, weak_from_this()));
  do_read();
}

void JobsSession::do_read() {
  // Nothing a page sends means anything here; pings are answered by the stream.
  ws_.async_read(incoming_, [self = shared_from_this()](error_code ec, std::size_t) {
    self->incoming_.clear();
    if (ec) {
      self->open_ = false;
      return;
    }
    self->do_read();
  });
}

void JobsSession::receive(JobsFrame frame) {
  if (!open_ || !frame.json) return;
  // writing_ is passed so that, when the queue must drop frames, it knows whether its front is in
  // flight.
  queue_.push(std::move(frame.json), writing_);
  if (!writing_) do_write();
}

void JobsSession::do_write() {
  writing_ = true;
  ws_.async_write(boost::asio::buffer(*queue_.front()), [self = shared_from_this()](error_code ec, std::size_t) {
    self->writing_ = false;
    // The front is popped whether or not the write succeeded, because it is the frame just sent.
    self->queue_.pop_front();
    if (ec) {
      self->open_ = false;
      self->queue_.clear();
      return;
    }
    if (!self->queue_.empty()) self->do_write();
  });
}

void JobsSession::stop(bool) {
  open_ = false;
  boost::system::error_code ignored;
  beast::get_lowest_layer(ws_).close(ignored);
}

void jobs_ws_index(TcpSocket stream, UpgradeRequest request, Worker& worker, RuntimeHandle runtime, JobControl& jobs,
                   ConnectionPermit permit) {
  std::make_shared<JobsSession>(std::move(stream), worker, std::move(runtime), jobs, std::move(permit))
      ->start(std::move(request));
}

}  // namespace velmar
