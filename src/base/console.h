#pragma once
// Whole console lines from any thread, never interleaved and flushed at once.
#include <string_view>

namespace velmar {

/// Writes `text` and a newline on standard output.
void print_line(std::string_view text);

/// Writes `text` and a newline on standard error.
void print_error_line(std::string_view text);

}  // namespace velmar
