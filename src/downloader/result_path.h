#pragma once
// Where a finished file lies within the output folder, as pages address it
// under /preview.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

/// `done_path` relative to `out_dir`, both resolved with symbolic links
/// followed; nullopt when either doesn't resolve, the file isn't inside the
/// folder, or the relative path isn't valid UTF-8.
std::optional<std::string> result_path(std::string_view done_path,
                                       const std::filesystem::path& out_dir);

}  // namespace velmar
