#include "downloader/partial_files.h"

#include <regex>

namespace velmar {
namespace {

// What follows "STEM." in a partial file's name: only the names yt-dlp
// makes from that very stem, never one more word of a longer stem, so that
// "Lecture 1" leaves "Lecture 1.2.webm.part" alone. An extension is one word.
// A merge input is "f" and the format id; like yt-dlp's own clean-up, only
// ids that start with a digit count, since "fr.vtt" is a French subtitle.
// A subtitle's ".part" carries its language as one word, which a longer
// stem cannot supply: that stem's own subtitles would carry a language of
// their own after it. The language starts with a letter, and the extension
// must be a subtitle's, so a title that goes on with a number never counts.
const std::regex& partial_tail() {
  static const std::regex tail(
      R"((f[0-9][A-Za-z0-9_=-]*\.)?[A-Za-z0-9]+(\.part(-Frag[0-9]+(\.part)?)?|\.ytdl)|)"
      R"((f[0-9][A-Za-z0-9_=-]*|temp)\.[A-Za-z0-9]+|)"
      R"([A-Za-z][A-Za-z0-9_-]*\.(vtt|srt|ass|ssa|ttml|dfxp|sbv|lrc|srv[1-3]|json3)\.part)",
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

std::optional<std::string> pinned_format(const boost::json::object& info) {
  for (const char* key : {"playlist", "playlist_id", "playlist_index"}) {
    const auto* value = info.if_contains(key);
    if (value && !value->is_null()) return std::nullopt;
  }
  const auto* format = info.if_contains("format_id");
  if (!format || !format->is_string() || format->get_string().empty()) return std::nullopt;
  return std::string(format->get_string());
}

}  // namespace velmar
