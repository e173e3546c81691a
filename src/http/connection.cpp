#include "http/connection.h"

#include "http/blocking_pool.h"
#include "http/body_decoder.h"
#include "web/cors.h"
#include "web/handlers.h"
#include "web/json_body.h"
#include "http/request_log.h"
#include "web/ws_handshake.h"
#include "web/ws_session.h"

#include <boost/asio/post.hpp>

#include <cerrno>
#include <sstream>
#include <unistd.h>

namespace velmar {
namespace {

namespace beast = boost::beast;
using namespace std::chrono_literals;

constexpr auto kHeadTimeout = 5s;        // keep-alive idle and request head alike
constexpr auto kBodyTimeout = 30s;       // between two pieces of a body
constexpr std::size_t kHeadLimit = 128 * 1024;
constexpr std::size_t kMaxHeaders = 96;
constexpr std::size_t kMaxTarget = 64 * 1024;
constexpr std::uint64_t kDiscardLimit = 8 * 1024 * 1024;
constexpr std::size_t kFileChunk = 256 * 1024;

}  // namespace

HttpSession::HttpSession(boost::asio::ip::tcp::socket socket, Worker& worker)
    : stream_(std::move(socket)), worker_(worker), head_timer_(stream_.get_executor()) {}

HttpSession::~HttpSession() = default;

void HttpSession::start() {
  error_code ec;
  auto peer = stream_.socket().remote_endpoint(ec);
  peer_ip_ = ec ? "-" : peer.address().to_string();
  worker_.track(weak_from_this());
  do_read_header();
}

void HttpSession::stop(bool graceful) {
  if (graceful && busy_) {
    closing_ = true;
    return;
  }
  close();
}

void HttpSession::close() {
  error_code ec;
  stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  stream_.close();
}

void HttpSession::do_read_header() {
  if (closing_ || worker_.stopping()) return close();
  busy_ = false;
  parser_.emplace();
  parser_->header_limit(kHeadLimit);
  parser_->body_limit(boost::none);  // the JSON reader counts decoded bytes itself
  // Our own timer, not the stream's: an expired stream is closed at once, and
  // a client that sent part of a head is owed a 408.
  stream_.expires_never();
  head_timed_out_ = false;
  head_timer_.expires_after(kHeadTimeout);
  head_timer_.async_wait([weak = weak_from_this()](error_code ec) {
    auto self = weak.lock();
    if (ec || !self) return;
    self->head_timed_out_ = true;
    error_code ignored;
    self->stream_.socket().cancel(ignored);
  });
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](error_code ec, std::size_t) {
                            self->on_read_header(ec);
                          });
}

void HttpSession::on_read_header(error_code ec) {
  head_timer_.cancel();
  if (ec) {
    if (head_timed_out_) {
      if (buffer_.size() > 0) return send_error_and_close(http::status::request_timeout);
      return close();
    }
    if (ec == http::error::header_limit) return send_error_and_close(http::status::request_header_fields_too_large);
    if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
      return send_error_and_close(http::status::bad_request);
    return close();
  }
  busy_ = true;
  started_ = std::chrono::steady_clock::now();
  const auto& head = parser_->get().base();
  if (std::distance(head.begin(), head.end()) > static_cast<std::ptrdiff_t>(kMaxHeaders))
    return send_error_and_close(http::status::request_header_fields_too_large);
  if (head.target().size() > kMaxTarget) return send_error_and_close(http::status::bad_request);
  keep_alive_ = parser_->get().keep_alive();
  route_request();
}

void HttpSession::route_request() {
  const RequestHead& head = parser_->get().base();
  body_use_ = BodyUse::discard;
  decorate_ = true;

  if (is_preflight(head)) {
    decorate_ = false;
    pending_ = preflight_answer(head);
    return do_read_body();
  }
  if (auto refused = refused_origin_answer(head)) {
    decorate_ = false;
    pending_ = std::move(*refused);
    return do_read_body();
  }

  path_ = routing_path(head.target());
  const RouteMatch match = match_route(head.method(), path_);
  route_ = match.route;
  switch (match.route) {
    case Route::ws:
      if (auto reason = websocket_handshake_error(head)) {
        pending_ = make_reply(http::status::bad_request);
        pending_->head.reason(*reason);
        return do_read_body();
      }
      return upgrade_to_websocket();
    case Route::preview:
      pending_ = worker_.app().preview().serve(head, match.tail);
      return do_read_body();
    case Route::static_files:
      pending_ = worker_.app().static_files().serve(head, match.tail);
      return do_read_body();
    case Route::download:
    case Route::lossless_cut:
      return read_json_body();
    case Route::open_dir:
      pending_ = handle_open_dir(worker_.app());
      return do_read_body();
    case Route::not_found:
      pending_ = make_reply(http::status::not_found);
      return do_read_body();
  }
}

void HttpSession::upgrade_to_websocket() {
  auto& message = parser_->get();
  http::request<http::empty_body> request(std::move(message.base()));
  busy_ = false;
  ws_index(std::move(stream_), std::move(request), worker_);
}

void HttpSession::read_json_body() {
  const RequestHead& head = parser_->get().base();
  auto content_type = head.find(http::field::content_type);
  if (content_type == head.end() || !is_json_content_type(content_type->value())) {
    pending_ = text_reply(http::status::bad_request, content_type_error_text());
    return answer_without_body();
  }
  if (auto declared = parser_->content_length(); declared && *declared > kJsonBodyLimit) {
    pending_ = text_reply(http::status::payload_too_large, declared_too_large_text(*declared));
    return answer_without_body();
  }
  body_use_ = BodyUse::json;
  body_.clear();
  auto encoding = head.find(http::field::content_encoding);
  decoder_ = std::make_unique<BodyDecoder>(
      encoding == head.end() ? ContentEncoding::identity : parse_content_encoding(encoding->value()),
      kJsonBodyLimit);
  do_read_body();
}

void HttpSession::answer_without_body() {
  // The body stays unread, so the connection cannot carry another request.
  if (!parser_->is_done()) keep_alive_ = false;
  send(std::move(*pending_));
}

void HttpSession::do_read_body() {
  if (parser_->is_done()) return on_body_complete();
  parser_->get().body().data = chunk_;
  parser_->get().body().size = sizeof chunk_;
  stream_.expires_after(kBodyTimeout);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](error_code ec, std::size_t) { self->on_read_body(ec); });
}

void HttpSession::on_read_body(error_code ec) {
  if (ec == http::error::need_buffer) ec = {};
  if (ec) {
    if (body_use_ == BodyUse::json && ec != beast::error::timeout) {
      keep_alive_ = false;
      return send(text_reply(http::status::bad_request, payload_error_text(ec.message())));
    }
    return close();
  }
  const std::size_t n = sizeof chunk_ - parser_->get().body().size;
  if (body_use_ == BodyUse::json) {
    switch (decoder_->feed(std::string_view(chunk_, n), body_)) {
      case BodyDecoder::Status::ok: break;
      case BodyDecoder::Status::overflow:
        keep_alive_ = false;
        return send(text_reply(http::status::payload_too_large, overflow_text()));
      case BodyDecoder::Status::corrupt:
        keep_alive_ = false;
        return send(text_reply(http::status::bad_request, payload_error_text(decoder_->error())));
    }
  } else {
    discarded_ += n;
    if (discarded_ > kDiscardLimit) {
      keep_alive_ = false;
      return send(std::move(*pending_));
    }
  }
  do_read_body();
}

void HttpSession::on_body_complete() {
  if (body_use_ == BodyUse::discard) return send(std::move(*pending_));
  if (decoder_->finish() != BodyDecoder::Status::ok)
    return send(text_reply(http::status::bad_request, payload_error_text(decoder_->error())));
  const RequestHead& head = parser_->get().base();
  send(route_ == Route::download ? handle_download(head, body_, worker_.app())
                                 : handle_lossless_cut(head, body_, worker_.app()));
}

void HttpSession::send(Reply reply) {
  const RequestHead& request = parser_->get().base();
  auto& head = reply.head;
  if (decorate_) add_cors_headers(request, head);
  head.set(http::field::date, http_date(std::time(nullptr)));
  if (closing_ || worker_.stopping()) keep_alive_ = false;
  head.keep_alive(keep_alive_);
  status_ = head.result_int();
  body_bytes_ = reply.file ? reply.file->length : head.body().size();
  pending_.reset();
  reply_ = std::move(reply);

  if (reply_->file) {
    std::ostringstream os;
    os << reply_->head.base();
    file_chunk_ = os.str();
    file_sent_ = 0;
    boost::asio::async_write(stream_, boost::asio::buffer(file_chunk_),
                             [self = shared_from_this()](error_code ec, std::size_t) {
                               if (ec) return self->close();
                               self->send_file_chunk();
                             });
    return;
  }
  stream_.expires_never();
  http::async_write(stream_, reply_->head,
                    [self = shared_from_this()](error_code ec, std::size_t) {
                      if (ec) return self->close();
                      self->on_response_sent();
                    });
}

void HttpSession::send_file_chunk() {
  auto& file = *reply_->file;
  if (file_sent_ >= file.length) return on_response_sent();
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kFileChunk, file.length - file_sent_));
  // Disk reads happen on the blocking pool, never on the worker's runtime.
  boost::asio::post(blocking_pool(), [self = shared_from_this(), want] {
    auto& f = *self->reply_->file;
    self->file_chunk_.resize(want);
    ssize_t got;
    do {
      got = ::pread(f.fd.get(), self->file_chunk_.data(), want, static_cast<off_t>(f.offset + self->file_sent_));
    } while (got < 0 && errno == EINTR);
    self->file_chunk_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    boost::asio::post(self->stream_.get_executor(), [self] {
      if (self->file_chunk_.empty()) return self->close();  // file shrank or failed: cut the answer
      boost::asio::async_write(self->stream_, boost::asio::buffer(self->file_chunk_),
                               [self](error_code ec, std::size_t n) {
                                 if (ec) return self->close();
                                 self->file_sent_ += n;
                                 self->send_file_chunk();
                               });
    });
  });
}

void HttpSession::on_response_sent() {
  if (log_enabled()) {
    const RequestHead& request = parser_->get().base();
    const std::string line = std::string(request.method_string()) + " " + std::string(request.target()) +
                             (request.version() == 10 ? " HTTP/1.0" : " HTTP/1.1");
    auto field = [&](http::field f) {
      auto it = request.find(f);
      return it == request.end() ? std::string_view{} : std::string_view(it->value());
    };
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    log_info(format_log_record({peer_ip_, line, status_, body_bytes_, field(http::field::referer),
                                field(http::field::user_agent), seconds}));
  }
  reply_.reset();
  decoder_.reset();
  body_.clear();
  discarded_ = 0;
  if (!keep_alive_ || closing_) return linger_close();
  do_read_header();
}

void HttpSession::linger_close() {
  // Closing with unread request bytes would reset the connection and could
  // destroy the answer before the client read it: stop sending, then drain
  // briefly what the client still sends.
  error_code ec;
  stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) return close();
  stream_.expires_after(std::chrono::seconds(2));
  drain();
}

void HttpSession::drain() {
  stream_.async_read_some(boost::asio::buffer(chunk_), [self = shared_from_this()](error_code ec, std::size_t) {
    if (ec) return self->close();
    self->drain();
  });
}

void HttpSession::send_error_and_close(http::status status) {
  // Malformed requests never reach the cross-origin layer or the routes.
  keep_alive_ = false;
  decorate_ = false;
  busy_ = true;
  if (!parser_) parser_.emplace();
  Reply reply = make_reply(status);
  reply.head.set(http::field::date, http_date(std::time(nullptr)));
  reply.head.keep_alive(false);
  reply_ = std::move(reply);
  status_ = reply_->head.result_int();
  body_bytes_ = 0;
  stream_.expires_after(kHeadTimeout);
  http::async_write(stream_, reply_->head, [self = shared_from_this()](error_code ec, std::size_t) {
    if (ec) return self->close();
    self->linger_close();
  });
}

}  // namespace velmar
