#pragma once
// The closed set of per-download options a client may choose, how they are
// read from a request, stored, and turned into yt-dlp arguments. Nothing a
// client sends reaches yt-dlp without passing these checks.
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmar {

/// Which subtitles to fetch.
struct SubtitleChoice {
  std::vector<std::string> languages;  ///< 1–20 codes of letters, digits, '-', '_'
  bool automatic = false;              ///< also machine-made captions
  bool embed = false;                  ///< put them into the video file
  bool operator==(const SubtitleChoice&) const = default;
};

/// Options of one download, each absent unless the client chose it.
struct DownloadOptions {
  std::optional<int> max_height;            ///< one of kMaxHeights
  std::optional<std::string> items;         ///< playlist items, yt-dlp's syntax
  std::optional<SubtitleChoice> subtitles;
  std::optional<std::string> cookies_from;  ///< one of kCookieBrowsers
  std::optional<int> fragments;             ///< 1–16 fragments at a time
  bool playlist_folder = false;             ///< a playlist's results in a folder of its own
  std::optional<std::string> file_names;    ///< one of kFileNameChoices; absent is "title"
  bool operator==(const DownloadOptions&) const = default;
};

/// The quality caps a client may choose.
inline constexpr int kMaxHeights[] = {2160, 1440, 1080, 720, 480, 360};

/// The browsers yt-dlp may read cookies from on a client's behalf.
inline constexpr std::string_view kCookieBrowsers[] = {"firefox", "chromium", "chrome", "brave",
                                                      "edge",    "opera",    "vivaldi"};

/// How result files may be named: the choice and its output template below the folder.
struct FileNameChoice {
  std::string_view name;
  std::string_view pattern;
};
inline constexpr FileNameChoice kFileNameChoices[] = {
    {"title", "%(title)s.%(ext)s"},
    {"title-id", "%(title)s [%(id)s].%(ext)s"},
    {"uploader-title", "%(uploader)s - %(title)s.%(ext)s"},
    {"index-title", "%(playlist_index)s - %(title)s.%(ext)s"},
};

/// The output template's file-name part for the options' choice ("title" when none).
std::string_view file_name_pattern(const DownloadOptions& options);

/// The options of a request body's "options" object, or an English message
/// that names the offending key. The caller treats an absent or null
/// "options" as {}; a null member is the same as an absent one.
std::variant<DownloadOptions, std::string> read_download_options(const boost::json::value& options);

/// A "cookiesFrom" value (also the probe's): null gives nullopt, a known
/// browser its name; anything else an English message.
std::variant<std::optional<std::string>, std::string> read_cookies_from(const boost::json::value& value);

/// True for a browser name in kCookieBrowsers.
bool is_cookie_browser(std::string_view name);

/// True for a playlist-item list that yt-dlp accepts and that holds only
/// digits, ',', ':' and '-' (never starting with "--").
bool is_playlist_items(std::string_view spec);

/// True for a subtitle language code a client may ask for.
bool is_language_code(std::string_view code);

/// The yt-dlp arguments for the options, to go after the preset's.
std::vector<std::string> option_arguments(const DownloadOptions& options);

/// The job's whole argument list: `ytdlp_arguments(url, preset)` with the
/// options' arguments after the preset's, before "--output".
std::vector<std::string> ytdlp_arguments_with_options(std::string_view url,
                                                      const std::optional<std::string>& preset,
                                                      const DownloadOptions& options);

/// Compact JSON of the chosen options, camelCase as in the request; read
/// back by read_download_options to the same options.
std::string download_options_json(const DownloadOptions& options);

}  // namespace velmar
