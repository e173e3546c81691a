#include "downloader/playlist_folder.h"

#include "base/utf8.h"
#include "base/utf8.h"

#include <boost/algorithm/string/replace.hpp>

namespace velmar {
namespace {

constexpr std::string_view kFallback = "Playlist";
// yt-dlp writes a '/' in a title as this slash, so names look alike.
constexpr std::string_view kSlash = "\u29F8";
// yt-dlp expands environment variables in the output template before it
// fills the fields, and has no escape for '$': the title's "$HOME" would
// name another folder, or a name too long for the filesystem.
constexpr std::string_view kDollar = "\uFF04";

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

// Spaces stand in for control characters (a title's line breaks), one for a
// run; '/' and '$' become their look-alikes.
std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Step step = decode_utf8(text);
    if (step.code_point == '/') {
      out += kSlash;
    } else if (step.code_point == '$') {
      out += kDollar;
    } else if (is_control(step.code_point) || step.code_point == ' ') {
      if (!out.ends_with(' ')) out += ' ';
    } else {
      out.append(text.substr(0, step.length));
    }
    text.remove_prefix(step.length);
  }
  return out;
}

// A hidden name is refused under /preview and "." or ".." are no folder of
// its own; the mount also refuses names that start with '*' or end in ':',
// '<' or '>'.
std::string_view trimmed(std::string_view name) {
  name.remove_prefix(std::min(name.find_first_not_of(" .*"), name.size()));
  name.remove_suffix(name.size() - (name.find_last_not_of(" .:<>") + 1));
  return name;
}

}  // namespace

std::string playlist_folder_name(std::string_view title) {
  const std::string clean = without_controls(valid_utf8(title));
  // Cutting can bare a trailing space or dot, so trim after it too.
  const std::string_view name = trimmed(utf8_head(trimmed(clean), kMaxFolderNameBytes));
  return name.empty() ? std::string(kFallback) : std::string(name);
}

std::string output_template_escape(std::string_view text) {
  return boost::algorithm::replace_all_copy(std::string(text), "%", "%%");
}

}  // namespace velmar
