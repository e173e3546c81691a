#include "journal/log_tail.h"

namespace velmar {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view log_tail(std::string_view log, std::size_t limit) {
  if (log.size() <= limit) return log;
  auto tail = log.substr(log.size() - limit);
  // A sequence has at most three continuation bytes; more are not part of one.
  for (int skipped = 0; skipped < 3 && !tail.empty() && is_continuation(tail.front()); ++skipped)
    tail.remove_prefix(1);
  return tail;
}

}  // namespace velmar
