/*
 * Renames an unusable journal file to a free timestamped name and takes its SQLite companion files
 * along, reporting the new path or the OS error of the main rename.
 */
#include "journal/move_aside.h"

#include "base/text_forms.h"
#include "journal/utc_time.h"

#include <cerrno>
#include <cstdio>

namespace velmar {

MovedAside move_aside(const std::filesystem::path& file, std::int64_t now_ms) {
  const std::string base = file.string() + ".corrupt-" + compact_utc_seconds(now_ms);
  std::string target = base;
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(target, ec) && n < 1000; ++n) target = base + "." + std::to_string(n);
  if (std::rename(file.c_str(), target.c_str()) != 0) return {target, os_error_text(errno)};
  // A companion left under the old name would be read into the new file.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string companion = file.string() + suffix;
    // A missing companion is fine; one that exists but cannot be renamed is deleted instead.
    if (std::rename(companion.c_str(), (target + suffix).c_str()) != 0 && errno != ENOENT)
      std::remove(companion.c_str());
  }
  return {target, {}};
}

}  // namespace velmar
