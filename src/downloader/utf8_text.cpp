/*
 * Turns bytes into UTF-8 one decoded step at a time, and cuts valid text at a byte limit by
 * stepping off continuation bytes.
 */
#include "downloader/utf8_text.h"

#include "base/utf8.h"

namespace velmar {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Step step = decode_utf8(bytes);
    if (step.valid)
      out.append(bytes.substr(0, step.length));
    else
      append_utf8(out, kReplacement);
    // A rejected step is skipped by its full length, so one U+FFFD stands for the whole invalid
    // sequence.
    bytes.remove_prefix(step.length);
  }
  return out;
}

std::string_view utf8_head(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation(text[end])) --end;
  return text.substr(0, end);
}

std::string_view utf8_tail(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t start = text.size() - max_bytes;
  while (start < text.size() && is_continuation(text[start])) ++start;
  return text.substr(start);
}

}  // namespace velmar
