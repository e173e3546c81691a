/*
 * Validates the client's `options` JSON object into DownloadOptions and turns the result into
 * yt-dlp arguments or compact JSON. read_download_options sends each key through the kReaders
 * table to one reader, which either fills its field or returns a message for the client; the first
 * message ends the read. option_arguments maps the filled fields to flags, and
 * ytdlp_arguments_with_options splices those flags into the base command line before "--output".
 * download_options_json writes only the fields that are set.
 */
#include "downloader/download_options.h"

#include "base/text_forms.h"
#include "downloader/command_line.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/join.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <ranges>
#include <regex>
#include <type_traits>

namespace velmar {
namespace {

namespace json = boost::json;

// Longest `items` string accepted; both read_items and is_playlist_items check it.
constexpr std::size_t kMaxItemsLength = 1000;
// The bounds of the subtitles.languages list and of each code in it.
constexpr std::size_t kMaxLanguages = 20;
constexpr std::size_t kMaxLanguageLength = 32;
// Upper bound of `fragments`, which is passed on as the value of -N.
constexpr int kMaxFragments = 16;

using Error = std::optional<std::string>;

// A value from the client inside a message: as it is when it is short,
// plain text, escaped and cut otherwise.
std::string shown(std::string_view value) {
  // A value of at most 40 printable ASCII characters without a backtick is shown in backticks.
  // Anything else goes through debug_quote, cut to 40 bytes and followed by an ellipsis when
  // longer; for example, a 50-letter key shows its first 40 letters, then "…".
  constexpr std::size_t kShown = 40;
  const bool plain = value.size() <= kShown && std::ranges::all_of(value, [](char c) {
                       return c >= 0x20 && c < 0x7f && c != '`';
                     });
  if (plain) return "`" + std::string(value) + "`";
  return debug_quote(value.substr(0, kShown)) + (value.size() > kShown ? "…" : "");
}

std::optional<std::int64_t> integer(const json::value& value) {
  // Accepts int64 values and uint64 values that fit in int64; a double such as 720.0 gives
  // nullopt.
  if (value.is_int64()) return value.get_int64();
  if (value.is_uint64() && value.get_uint64() <= std::numeric_limits<std::int64_t>::max())
    return static_cast<std::int64_t>(value.get_uint64());
  return std::nullopt;
}

// Joins entries with ", " and writes numeric entries, such as the kMaxHeights values, as decimal
// text.
std::string listed(auto&& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    if constexpr (std::is_arithmetic_v<std::remove_cvref_t<decltype(name)>>)
      out += std::to_string(name);
    else
      out += name;
  }
  return out;
}

Error read_max_height(const json::value& value, DownloadOptions& out) {
  const auto height = integer(value);
  // Only a listed height passes; any other number or type gets a message naming the allowed
  // heights.
  if (!height || std::ranges::find(kMaxHeights, *height) == std::end(kMaxHeights))
    return "`maxHeight` must be one of " + listed(kMaxHeights) + ".";
  out.max_height = static_cast<int>(*height);
  return std::nullopt;
}

Error read_items(const json::value& value, DownloadOptions& out) {
  // Length is checked first, so an over-long string gets its own message before the grammar check.
  if (value.is_string() && value.get_string().size() > kMaxItemsLength)
    return "`items` must be at most 1,000 characters.";
  if (!value.is_string() || !is_playlist_items(value.get_string()))
    return "`items` must list playlist items like `1-3,7,10:` or `1:3,7,-5::2`: numbers and "
           "ranges (START-STOP, or START:STOP:STEP with a step other than 0) separated by commas, "
           "negative numbers counting from the end.";
  out.items = std::string(value.get_string());
  return std::nullopt;
}

Error read_flag(const json::value& value, std::string_view name, bool& out) {
  // Null keeps the flag's default rather than being an error.
  if (value.is_null()) return std::nullopt;
  if (!value.is_bool()) return "`" + std::string(name) + "` must be true or false.";
  out = value.get_bool();
  return std::nullopt;
}

Error read_languages(const json::value* value, std::vector<std::string>& out) {
  constexpr std::string_view kWhat = "`subtitles.languages` must be a list of 1 to 20 language codes.";
  if (!value || !value->is_array()) return std::string(kWhat);
  const auto& array = value->get_array();
  // Both an empty list and more than 20 entries are rejected.
  if (array.empty() || array.size() > kMaxLanguages) return std::string(kWhat);
  std::vector<std::string> folded;
  for (const auto& element : array) {
    if (!element.is_string()) return std::string(kWhat);
    const std::string_view code = element.get_string();
    if (!is_language_code(code))
      return "`subtitles.languages` holds " + shown(code) +
             ", which is not a language code (letters, digits, `-` and `_`, at most 32, not "
             "starting with `-`).";
    // yt-dlp compares codes without regard to case.
    std::string lower = boost::algorithm::to_lower_copy(std::string(code));
    // Duplicates are found among the lowercase forms, so "en" and "EN" conflict, while `out` keeps
    // the client's spelling.
    if (std::ranges::find(folded, lower) != folded.end())
      return "`subtitles.languages` lists " + shown(code) + " twice.";
    folded.push_back(std::move(lower));
    out.emplace_back(code);
  }
  return std::nullopt;
}

Error read_subtitles(const json::value& value, DownloadOptions& out) {
  if (!value.is_object())
    return R"(`subtitles` must be an object like {"languages": ["en"], "automatic": false, "embed": true}.)";
  const auto& object = value.get_object();
  // Built aside and stored only after all keys and the languages pass, so a failed read leaves
  // out.subtitles untouched.
  SubtitleChoice choice;
  for (const auto& [key, member] : object) {
    Error error;
    if (key == "languages")
      continue;  // read below, also when it is missing
    else if (key == "automatic")
      error = read_flag(member, "subtitles.automatic", choice.automatic);
    else if (key == "embed")
      error = read_flag(member, "subtitles.embed", choice.embed);
    else
      error = "Unknown key " + shown(key) + " in `subtitles`; its keys are languages, automatic and embed.";
    if (error) return error;
  }
  // languages is required: if_contains gives null when the key is missing, and read_languages
  // rejects null.
  if (auto error = read_languages(object.if_contains("languages"), choice.languages)) return error;
  out.subtitles = std::move(choice);
  return std::nullopt;
}

Error read_cookies(const json::value& value, DownloadOptions& out) {
  auto read = read_cookies_from(value);
  // The variant holds either the browser choice or a message; the message is moved out as the
  // error.
  if (auto* error = std::get_if<std::string>(&read)) return std::move(*error);
  out.cookies_from = std::move(std::get<0>(read));
  return std::nullopt;
}

Error read_fragments(const json::value& value, DownloadOptions& out) {
  const auto count = integer(value);
  // The range is 1 to 16 inclusive; a non-integer fails with the same message.
  if (!count || *count < 1 || *count > kMaxFragments) return "`fragments` must be a whole number from 1 to 16.";
  out.fragments = static_cast<int>(*count);
  return std::nullopt;
}

Error read_playlist_folder(const json::value& value, DownloadOptions& out) {
  return read_flag(value, "playlistFolder", out.playlist_folder);
}

Error read_file_names(const json::value& value, DownloadOptions& out) {
  const auto known = [](std::string_view name) {
    // Compares each FileNameChoice's name through a projection.
    return std::ranges::find(kFileNameChoices, name, &FileNameChoice::name) != std::end(kFileNameChoices);
  };
  if (!value.is_string() || !known(value.get_string()))
    return std::string("`fileNames` must be one of title, title-id, uploader-title, index-title.");
  out.file_names = std::string(value.get_string());
  return std::nullopt;
}

struct OptionReader {
  std::string_view key;
  Error (*read)(const json::value&, DownloadOptions&);
};

constexpr OptionReader kReaders[] = {
    {"maxHeight", read_max_height},     {"items", read_items},
    {"subtitles", read_subtitles},      {"cookiesFrom", read_cookies},
    {"fragments", read_fragments},      {"playlistFolder", read_playlist_folder},
    {"fileNames", read_file_names},
};

}  // namespace

bool is_cookie_browser(std::string_view name) {
  return std::ranges::find(kCookieBrowsers, name) != std::end(kCookieBrowsers);
}

std::variant<std::optional<std::string>, std::string> read_cookies_from(const json::value& value) {
  // A null cookiesFrom means no browser and is not an error.
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string() || !is_cookie_browser(value.get_string()))
    return "`cookiesFrom` must be one of " + listed(kCookieBrowsers) + ".";
  return std::optional<std::string>(value.get_string());
}

bool is_playlist_items(std::string_view spec) {
  // yt-dlp's own grammar per comma-separated item, less "+" signs and "inf".
  static const std::regex kItem(R"((-?[0-9]+)?([:-](-?[0-9]+)?(:(-?[0-9]+))?)?)", std::regex::optimize);
  // Always a separate argument after -I, but it never looks like an option.
  if (spec.empty() || spec.size() > kMaxItemsLength || spec.starts_with("--")) return false;
  for (const auto piece : std::views::split(spec, ',')) {
    const std::string_view item(piece.begin(), piece.end());
    std::match_results<std::string_view::const_iterator> match;
    // Empty items, such as the middle one in "1,,3" or one after a trailing comma, fail here.
    if (item.empty() || !std::regex_match(item.begin(), item.end(), match, kItem)) return false;
    const auto& step = match[5];
    // A step made only of zeros and a minus sign is zero, such as "1:9:-0" or "::00", and is
    // rejected.
    if (step.matched && std::all_of(step.first, step.second, [](char c) { return c == '0' || c == '-'; }))
      return false;
  }
  return true;
}

// Accepts 1 to 32 ASCII letters, digits, '-' or '_'.
bool is_language_code(std::string_view code) {
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  // "-xx" excludes a language and "all" takes every one in yt-dlp's list.
  return !code.empty() && code.size() <= kMaxLanguageLength && std::ranges::all_of(code, allowed) &&
         !code.starts_with('-') && boost::algorithm::to_lower_copy(std::string(code)) != "all";
}

std::variant<DownloadOptions, std::string> read_download_options(const json::value& options) {
  if (!options.is_object()) return std::string("`options` must be a JSON object.");
  DownloadOptions out;
  // Keys are read in the object's order; an unknown key is an error even when its value is null.
  for (const auto& [key, value] : options.get_object()) {
    const auto reader = std::ranges::find(kReaders, std::string_view(key), &OptionReader::key);
    if (reader == std::end(kReaders))
      return "Unknown option " + shown(key) +
             "; the options are maxHeight, items, subtitles, cookiesFrom, fragments, playlistFolder and fileNames.";
    // A known key with a null value is skipped and keeps its default.
    if (value.is_null()) continue;
    if (auto error = reader->read(value, out)) return std::move(*error);
  }
  return out;
}

std::string_view file_name_pattern(const DownloadOptions& options) {
  // With no fileNames choice the "title" entry is used; a stored name missing from the table falls
  // back to the first entry.
  const std::string_view name = options.file_names ? std::string_view(*options.file_names) : "title";
  const auto choice = std::ranges::find(kFileNameChoices, name, &FileNameChoice::name);
  return choice != std::end(kFileNameChoices) ? choice->pattern : kFileNameChoices[0].pattern;
}

std::vector<std::string> option_arguments(const DownloadOptions& options) {
  std::vector<std::string> out;
  // "res" is the smaller side, so portrait videos get the same cap; a sort
  // order never fails for lack of a format, unlike a filter.
  if (options.max_height) out.insert(out.end(), {"-S", "res:" + std::to_string(*options.max_height)});
  // -I takes the items spec as a separate argument; is_playlist_items has already refused specs
  // starting with "--".
  if (options.items) out.insert(out.end(), {"-I", *options.items});
  if (const auto& subtitles = options.subtitles) {
    // --write-subs even when embedding keeps the subtitle files beside the
    // video: an audio preset or a container that can't hold them still gets them.
    out.emplace_back("--write-subs");
    if (subtitles->automatic) out.emplace_back("--write-auto-subs");
    // The codes hold no regex characters, so each matches only itself.
    out.insert(out.end(), {"--sub-langs", boost::algorithm::join(subtitles->languages, ",")});
    if (subtitles->embed) out.emplace_back("--embed-subs");
    // A subtitle that fails to download fails its video unless errors are
    // ignored; then it is a warning. Only here: yt-dlp still exits 1 after
    // any other error it reports, so the job's outcome stays right.
    out.emplace_back("--ignore-errors");
  }
  // The browser name was checked against kCookieBrowsers when it was read.
  if (options.cookies_from) out.insert(out.end(), {"--cookies-from-browser", *options.cookies_from});
  // The count, checked to be 1 to 16, is passed as the value of -N.
  if (options.fragments) out.insert(out.end(), {"-N", std::to_string(*options.fragments)});
  return out;
}

std::vector<std::string> ytdlp_arguments_with_options(std::string_view url,
                                                      const std::optional<std::string>& preset,
                                                      const DownloadOptions& options) {
  // Built on the base list with no options of its own; the option flags then go right before
  // "--output", after the preset's arguments.
  auto arguments = ytdlp_arguments(url, preset);
  // The first "--output" is the list's own: the URL comes after "--".
  const auto output = std::ranges::find(arguments, "--output");
  auto extra = option_arguments(options);
  // Moving the strings avoids copying each option argument into the list.
  arguments.insert(output, std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));
  return arguments;
}

std::string download_options_json(const DownloadOptions& options) {
  json::object out;
  if (options.max_height) out["maxHeight"] = *options.max_height;
  if (options.items) out["items"] = *options.items;
  if (const auto& subtitles = options.subtitles) {
    json::array languages;
    for (const auto& code : subtitles->languages) languages.emplace_back(code);
    out["subtitles"] = json::object{{"languages", std::move(languages)},
                                    {"automatic", subtitles->automatic},
                                    {"embed", subtitles->embed}};
  }
  if (options.cookies_from) out["cookiesFrom"] = *options.cookies_from;
  if (options.fragments) out["fragments"] = *options.fragments;
  // playlistFolder is written only when true, so false and absent give the same JSON.
  if (options.playlist_folder) out["playlistFolder"] = true;
  if (options.file_names) out["fileNames"] = *options.file_names;
  // Keys come out in the order they are set here, not in the client's order.
  return json::serialize(out);
}

}  // namespace velmar
