#pragma once
// UTF-8 validity of bytes that come from outside: yt-dlp's output and paths.
#include <string_view>

namespace velmar {

/// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
/// code points above U+10FFFF; NUL is allowed).
bool is_valid_utf8(std::string_view bytes);

}  // namespace velmar
