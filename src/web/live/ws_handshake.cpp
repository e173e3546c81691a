/*
 * Checks a WebSocket upgrade request's headers in a fixed order and returns the reason phrase of
 * the first failing check, or nullopt when all pass.
 */
#include "web/live/ws_handshake.h"

#include <boost/algorithm/string/find.hpp>

namespace velmar {
namespace {

// The search is a case-insensitive substring match, so a Connection value such as "keep-alive,
// Upgrade" still counts as naming upgrade.
bool contains_ignoring_case(std::string_view haystack, std::string_view needle) {
  return !boost::algorithm::ifind_first(haystack, needle).empty();
}

}  // namespace

std::optional<std::string_view> websocket_handshake_error(const RequestHead& request) {
  auto upgrade = request.find(http::field::upgrade);
  if (upgrade == request.end() || !contains_ignoring_case(upgrade->value(), "websocket"))
    return "No WebSocket Upgrade header found";
  auto connection = request.find(http::field::connection);
  if (connection == request.end() || !contains_ignoring_case(connection->value(), "upgrade"))
    return "No Connection upgrade";
  auto version = request.find(http::field::sec_websocket_version);
  if (version == request.end()) return "WebSocket version header is required";
  // A version header that is present is accepted only as 13, 8 or 7; any other value fails here.
  if (version->value() != "13" && version->value() != "8" && version->value() != "7")
    return "Unsupported WebSocket version";
  if (request.find(http::field::sec_websocket_key) == request.end()) return "Handshake error";
  return std::nullopt;
}

}  // namespace velmar
