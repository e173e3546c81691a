/*
 * Formats one access-log record per request and hands records to a single process-wide sink
 * guarded by a mutex. An atomic flag mirrors whether a sink is installed, so callers can skip
 * formatting without taking the lock.
 */
#include "http/request_log.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace velmar {
namespace {

std::mutex sink_mutex;
std::function<void(std::string_view)> sink;
// Read without the lock. A record racing with a sink removal still finds the sink empty under the
// lock at the call, and is dropped.
std::atomic<bool> enabled{false};

}  // namespace

std::string format_log_record(const RequestLogEntry& e) {
  char seconds[32];
  // Six decimals, so 0.5 seconds prints as "0.500000".
  std::snprintf(seconds, sizeof seconds, "%.6f", e.seconds);
  // An absent Referer or User-Agent prints as "-".
  auto or_dash = [](std::string_view v) { return v.empty() ? std::string("-") : std::string(v); };
  return std::string(e.peer_ip) + " \"" + std::string(e.request_line) + "\" " +
         std::to_string(e.status) + " " + std::to_string(e.body_bytes) + " \"" +
         or_dash(e.referer) + "\" \"" + or_dash(e.user_agent) + "\" " + seconds;
}

void log_info(std::string_view record) {
  if (!enabled.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(sink_mutex);
  if (sink) sink(record);
}

void set_log_sink(std::function<void(std::string_view)> new_sink) {
  std::lock_guard lock(sink_mutex);
  sink = std::move(new_sink);
  enabled = static_cast<bool>(sink);
}

bool log_enabled() { return enabled.load(std::memory_order_relaxed); }

}  // namespace velmar
