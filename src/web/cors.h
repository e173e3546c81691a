#pragma once
// The cross-origin policy: which origins may call us, preflight answers and
// the headers every passing answer gets.
#include "http/reply.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmar {

/// The page itself, its dev server, and browser-extension pages.
bool is_allowed_origin(std::string_view origin);

/// OPTIONS with an Access-Control-Request-Method that is a method token.
bool is_preflight(const RequestHead& request);

/// The complete answer to a preflight request (200 or one of the 400s).
Reply preflight_answer(const RequestHead& request);

/// 400 for an ordinary request whose Origin is refused; nothing otherwise.
std::optional<Reply> refused_origin_answer(const RequestHead& request);

/// The request's Origin value, if it has one.
std::optional<std::string> origin_of(const RequestHead& request);

/// Adds Access-Control-Allow-Origin (when the request had an Origin) and Vary.
void add_cors_headers(const std::optional<std::string>& origin, http::fields& response);

}  // namespace velmar
