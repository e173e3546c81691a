#pragma once
// Keeping a journal file that cannot be used, out of the way of a new one.
#include <cstdint>
#include <filesystem>
#include <string>

namespace velmar {

/// Where the file went, or why it could not be moved (`error` not empty).
struct MovedAside {
  std::filesystem::path path;
  std::string error;
};

/// Renames `file` to <file>.corrupt-<UTC time to the second> (".2", ".3", …
/// after a name already taken), with its -wal, -shm and -journal beside it
/// under the same new name.
MovedAside move_aside(const std::filesystem::path& file, std::int64_t now_ms);

}  // namespace velmar
