#pragma once
// The rules for handing a finished file to the desktop: which file a job's
// result names, how the file manager is told about it, and whether a
// program is installed.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

/// The file that `result_path` (relative to `out_dir`, as the journal keeps
/// it) names, absolute and with every symbolic link resolved; nullopt unless
/// that is a regular file inside the folder. A path that is absolute or has
/// a ".." part names nothing, whatever it would resolve to.
std::optional<std::filesystem::path> finished_file(const std::filesystem::path& out_dir,
                                                   std::string_view result_path);

/// The `file://` URI of an absolute path: every byte but the unreserved
/// characters and "/" percent-encoded.
std::string file_uri(std::string_view absolute_path);

/// True when `name` is an executable regular file in a folder of
/// `search_path` (PATH's form: folders separated by ':', an empty one being
/// the working folder).
bool is_on_search_path(std::string_view name, std::string_view search_path);

}  // namespace velmar
