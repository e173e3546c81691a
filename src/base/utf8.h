#pragma once
// UTF-8 for bytes that come from outside: paths, yt-dlp's output, request
// bodies and URLs. Strict: no overlong forms, no surrogates, nothing above
// U+10FFFF.
#include <string>
#include <string_view>

namespace velmar {

/// One step of decoding: a code point and the bytes it took, or the length
/// of the longest invalid prefix (at least 1) when the bytes are not UTF-8.
struct Utf8Step {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool valid = false;
};

/// Decodes the sequence at the start of `bytes` (which must not be empty).
Utf8Step decode_utf8(std::string_view bytes);

/// True when `bytes` is well-formed UTF-8 (NUL is allowed).
bool is_valid_utf8(std::string_view bytes);

/// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

/// `bytes` with every maximal invalid UTF-8 sequence replaced by U+FFFD, for
/// text from outside that goes into JSON or a file name.
std::string valid_utf8(std::string_view bytes);

/// The longest prefix of valid UTF-8 `text` of at most `max_bytes` that ends
/// on a character boundary.
std::string_view utf8_head(std::string_view text, std::size_t max_bytes);

/// The longest suffix of valid UTF-8 `text` of at most `max_bytes` that
/// starts on a character boundary.
std::string_view utf8_tail(std::string_view text, std::size_t max_bytes);

}  // namespace velmar
