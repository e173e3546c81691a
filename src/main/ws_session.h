#pragma once
// The update WebSocket: one session per connection to /ws.
#include "main/worker.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace velmar {

/// Completes the opening handshake of an already checked upgrade request and
/// runs the session on the worker's runtime.
void start_websocket_session(boost::beast::tcp_stream stream,
                             boost::beast::http::request<boost::beast::http::empty_body> request,
                             Worker& worker, boost::beast::flat_buffer buffer);

}  // namespace velmar
