#include "downloader/partial_files.h"

#include <regex>

namespace velmar {
namespace {

// What follows "STEM." in a partial file's name. An extension is one word.
// A finished merge input is "f" and the format id; like yt-dlp's own
// clean-up, only ids that start with a digit count, since "fr.vtt" is a
// French subtitle. Anything one word and an extension long ("en.vtt",
// "f137.mp4", "temp.mp4") ending in a download's marker is unfinished.
const std::regex& partial_tail() {
  static const std::regex tail(
      R"(((f[0-9][A-Za-z0-9_=-]*|temp)\.[A-Za-z0-9]+)|)"
      R"(([A-Za-z0-9_=-]+\.)?[A-Za-z0-9]+(\.part(-Frag[0-9]+(\.part)?)?|\.ytdl))",
      std::regex::optimize);
  return tail;
}

}  // namespace

bool is_partial_file_of(std::string_view stem, std::string_view file_name) {
  if (stem.empty() || !file_name.starts_with(stem) || file_name.size() <= stem.size() + 1 ||
      file_name[stem.size()] != '.')
    return false;
  const std::string_view tail = file_name.substr(stem.size() + 1);
  return std::regex_match(tail.begin(), tail.end(), partial_tail());
}

std::optional<std::string> partial_stem(const boost::json::object& info) {
  const boost::json::value* path = info.if_contains("_filename");
  if (!path || !path->is_string()) path = info.if_contains("filename");
  if (!path || !path->is_string()) return std::nullopt;
  std::string_view name = path->get_string();
  name.remove_prefix(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(0, dot));
}

}  // namespace velmar
