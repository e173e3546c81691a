#pragma once
// How every WebSocket session here sets up its stream before the handshake.
#include "http/reply.h"
#include "web/cors.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <ctime>

namespace velmar {

/// 30 s for the handshake, then no idle limit and no pings of our own;
/// incoming messages of at most 64 KiB (pages send little or nothing); each
/// message one frame (one whole table or list); the answer with its Date and
/// the cross-origin headers for the request's Origin. The request is marked
/// version 13: versions 7 and 8 passed our checks and frame the same way.
template <class WebSocketStream, class Request>
void prepare_session_socket(WebSocketStream& ws, Request& request) {
  namespace websocket = boost::beast::websocket;
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = std::chrono::seconds(30);
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  ws.read_message_max(64 * 1024);
  ws.auto_fragment(false);
  ws.set_option(websocket::stream_base::decorator([origin = origin_of(request)](websocket::response_type& response) {
    response.set(boost::beast::http::field::date, http_date(std::time(nullptr)));
    add_cors_headers(origin, response);
  }));
  request.set(boost::beast::http::field::sec_websocket_version, "13");
}

}  // namespace velmar
