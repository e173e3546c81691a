#pragma once
// Limits and time-outs of the server's connections.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace velmar {

/// Limits and time-outs of a connection.
struct ConnectionSettings {
  std::chrono::milliseconds head_timeout{5'000};    ///< keep-alive idle and a request head alike
  std::chrono::milliseconds body_timeout{30'000};   ///< between two pieces of a body
  std::chrono::milliseconds linger_timeout{2'000};  ///< draining the client after a closing answer
  /// Writing an answer without progress. Long enough for any client that
  /// reads at all (a paused media element re-requests its range anyway),
  /// short enough that one that stopped reading cannot hold a graceful stop
  /// to its 30-second limit.
  std::chrono::milliseconds write_timeout{20'000};
  std::size_t head_limit = 128 * 1024;
  std::size_t max_headers = 96;
  std::size_t max_target = 64 * 1024;
  std::uint64_t discard_limit = 8 * 1024 * 1024;  ///< body bytes dropped before an answer
};

}  // namespace velmar
