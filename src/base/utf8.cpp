/*
 * Strict UTF-8 decoding and the helpers built on it. decode_utf8 checks one sequence at a time and
 * narrows the allowed second-byte range for the lead bytes that could form overlong, surrogate or
 * out-of-range code points. is_valid_utf8 and valid_utf8, like debug_quote, advance by its step
 * length. The head and tail cutters only move a cut point off continuation bytes.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace velmar {

Utf8Step decode_utf8(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  // ASCII, NUL included, is a one-byte sequence.
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length;
  char32_t code_point;
  unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code_point = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code_point = lead & 0x0f;
    if (lead == 0xe0) lo = 0xa0;  // overlong
    if (lead == 0xed) hi = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xf0) lo = 0x90;  // overlong
    if (lead == 0xf4) hi = 0x8f;  // above U+10FFFF
  } else {
    // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF can never lead, so each is a one-byte invalid prefix.
    return {0, 1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    // Stops at the first bad or missing byte and reports the i bytes seen so far as the invalid
    // prefix; for example, E2 82 41 gives length 2.
    if (i >= s.size() || byte(i) < lo || byte(i) > hi) return {0, i, false};
    code_point = (code_point << 6) | (byte(i) & 0x3f);
    // Only the second byte has a narrowed range; the later ones accept any continuation byte.
    lo = 0x80;
    hi = 0xbf;
  }
  return {code_point, length, true};
}

bool is_valid_utf8(std::string_view bytes) {
  // yt-dlp's lines are ASCII almost always: eight bytes at a time while no
  // byte has its high bit set, one sequence at a time where one has.
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  while (!bytes.empty()) {
    while (bytes.size() >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data(), 8);
      // Any set high bit ends the fast path, and the decoder below then takes over from the start
      // of that word.
      if (word & kHighBits) break;
      bytes.remove_prefix(8);
    }
    if (bytes.empty()) break;
    const Utf8Step step = decode_utf8(bytes);
    if (!step.valid) return false;
    bytes.remove_prefix(step.length);
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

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
    // Each invalid prefix becomes a single U+FFFD whatever its length, so E2 82 41 becomes U+FFFD
    // followed by 'A'.
    bytes.remove_prefix(step.length);
  }
  return out;
}

std::string_view utf8_head(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation_byte(text[end])) --end;
  return text.substr(0, end);
}

std::string_view utf8_tail(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t start = text.size() - max_bytes;
  while (start < text.size() && is_continuation_byte(text[start])) ++start;
  return text.substr(start);
}

}  // namespace velmar
