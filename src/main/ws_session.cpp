/*
 * Answers an upgrade request on /ws with a 501 plain-text reply that carries the request's
 * cross-origin headers, then shuts the connection down once the write ends.
 */
#include "main/ws_session.h"

#include "main/cors.h"
#include "main/http_reply.h"

namespace velmar {

// TEMPORARY: the handshake checks are real; the session lands with live updates.
void start_websocket_session(boost::beast::tcp_stream stream,
                             boost::beast::http::request<boost::beast::http::empty_body> request,
                             Worker&, boost::beast::flat_buffer) {
  namespace http = boost::beast::http;
  auto res = std::make_shared<http::response<http::string_body>>(http::status::not_implemented, 11);
  res->body() = "temporary handler: /ws";
  res->set(http::field::content_type, "text/plain; charset=utf-8");
  res->set(http::field::date, http_date(std::time(nullptr)));
  add_cors_headers(request.base(), *res);
  res->keep_alive(false);
  res->prepare_payload();
  // The stream and reply move into shared pointers that the completion captures, so both live
  // until the write finishes; the socket is shut down and closed whatever the write's result.
  auto s = std::make_shared<boost::beast::tcp_stream>(std::move(stream));
  http::async_write(*s, *res, [s, res](boost::system::error_code, std::size_t) {
    boost::system::error_code ec;
    s->socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    s->close();
  });
}

}  // namespace velmar
