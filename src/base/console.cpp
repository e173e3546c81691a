/*
 * Builds each line with its newline first, then writes and flushes it under one process-wide
 * mutex, so lines from different threads never interleave.
 */
#include "base/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace velmar {
namespace {

std::mutex console_mutex;

void write_line(std::FILE* stream, std::string_view text) {
  std::string line(text);
  line += '\n';
  std::lock_guard lock(console_mutex);
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

void print_line(std::string_view text) { write_line(stdout, text); }
void print_error_line(std::string_view text) { write_line(stderr, text); }

}  // namespace velmar
