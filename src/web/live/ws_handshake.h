#pragma once
// The checks of a WebSocket opening handshake, in the order they are made.
#include "http/reply.h"

#include <optional>
#include <string_view>

namespace velmar {

/// The 400 reason phrase for a failed handshake, or nothing when it passes.
std::optional<std::string_view> websocket_handshake_error(const RequestHead& request);

}  // namespace velmar
