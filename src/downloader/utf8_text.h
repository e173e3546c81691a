#pragma once
// Text from outside (yt-dlp's messages, titles) made fit for JSON and file
// names: invalid bytes replaced, and cuts that never split a character.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmar {

/// `bytes` with every maximal invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

/// The longest prefix of valid UTF-8 `text` of at most `max_bytes` that ends
/// on a character boundary.
std::string_view utf8_head(std::string_view text, std::size_t max_bytes);

/// The longest suffix of valid UTF-8 `text` of at most `max_bytes` that
/// starts on a character boundary.
std::string_view utf8_tail(std::string_view text, std::size_t max_bytes);

}  // namespace velmar
