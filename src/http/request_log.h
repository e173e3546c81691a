#pragma once
// The request log: one record per answered request, handed to a logging
// facility that has no output unless one is installed.
#include <functional>
#include <string>
#include <string_view>

namespace velmar {

struct RequestLogEntry {
  std::string_view peer_ip;
  std::string_view request_line;  // METHOD target HTTP/1.1
  unsigned status = 0;
  std::uint64_t body_bytes = 0;
  std::string_view referer;       // empty when absent
  std::string_view user_agent;    // empty when absent
  double seconds = 0;
};

/// %a "%r" %s %b "%{Referer}i" "%{User-Agent}i" %T
std::string format_log_record(const RequestLogEntry& entry);

/// Hands an information record to the installed sink; discarded without one.
void log_info(std::string_view record);

/// Installs a sink (for tests and debugging); an empty function removes it.
void set_log_sink(std::function<void(std::string_view)> sink);

/// True when a sink is installed, so callers can skip formatting.
bool log_enabled();

}  // namespace velmar
