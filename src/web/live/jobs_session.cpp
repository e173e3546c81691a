#include "web/live/jobs_session.h"

#include "http/reply.h"
#include "web/cors.h"

#include <chrono>
#include <ctime>

namespace velmar {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

JobsSession::JobsSession(TcpSocket stream, Worker& worker, RuntimeHandle runtime, JobControl& jobs,
                         ConnectionPermit permit)
    : ws_(std::move(stream)), worker_(worker), runtime_(std::move(runtime)), jobs_(jobs), permit_(std::move(permit)) {}

void JobsSession::start(UpgradeRequest request) {
  worker_.track(weak_from_this());
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = std::chrono::seconds(30);
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws_.set_option(timeouts);
  ws_.read_message_max(64 * 1024);
  ws_.auto_fragment(false);
  ws_.set_option(websocket::stream_base::decorator(
      [origin = origin_of(request)](websocket::response_type& response) {
        response.set(http::field::date, http_date(std::time(nullptr)));
        add_cors_headers(origin, response);
      }));
  request.set(http::field::sec_websocket_version, "13");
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
  queue_.push(std::move(frame.json), writing_);
  if (!writing_) do_write();
}

void JobsSession::do_write() {
  writing_ = true;
  ws_.async_write(boost::asio::buffer(*queue_.front()), [self = shared_from_this()](error_code ec, std::size_t) {
    self->writing_ = false;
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
