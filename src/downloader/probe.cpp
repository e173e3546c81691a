/*
 * Builds the yt-dlp arguments for a probe and turns its JSON answer into a ProbeSummary, then into
 * the JSON the probe route sends. summarize_probe reads the top-level information object through
 * small readers that give nullopt for a missing key or a value of the wrong type, gathers formats
 * through read_formats and subtitle tracks through languages_of, and reads entries only when
 * "_type" marks a playlist. probe_summary_json writes every key of the summary each time, null for
 * an absent value, so the answer's shape never depends on what yt-dlp said.
 */
#include "downloader/probe.h"

#include "downloader/download_options.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cmath>
#include <functional>

namespace velmar {
namespace {

namespace json = boost::json;

// Beyond this a height is not a picture but a broken answer.
constexpr double kMaxHeight = 100000;
// Doubles up to here hold every whole number exactly.
constexpr double kExactWhole = 9007199254740992.0;

// A number or null under the key counts as absent; only a string is returned.
std::optional<std::string> text_at(const json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (value && value->is_string()) return std::string(value->get_string());
  return std::nullopt;
}

// Integers and doubles alike come back as a double; any other type, or no key, gives nullopt.
std::optional<double> number_at(const json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->to_number<double>();
}

// NaN, infinities and negative values read as unknown, so a duration of -1 gives nullopt.
std::optional<double> seconds_at(const json::object& object, std::string_view key) {
  const auto seconds = number_at(object, key);
  if (seconds && std::isfinite(*seconds) && *seconds >= 0) return seconds;
  return std::nullopt;
}

// Only a whole number in [0, max] passes: 1080.0 gives 1080, while 1080.5 or a height of 200000
// under kMaxHeight gives nullopt.
std::optional<std::int64_t> whole_at(const json::object& object, std::string_view key, double max) {
  const auto number = number_at(object, key);
  if (number && *number >= 0 && *number <= max && std::trunc(*number) == *number)
    return static_cast<std::int64_t>(*number);
  return std::nullopt;
}

// False for a missing key or a non-string, so a missing vcodec never counts as "none".
bool text_is(const json::object& object, std::string_view key, std::string_view expected) {
  const auto* value = object.if_contains(key);
  return value && value->is_string() && value->get_string() == expected;
}

// Null when the key is missing or holds something other than an array; callers test it before
// iterating.
const json::array* array_at(const json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  return value ? value->if_array() : nullptr;
}

// A top-level "thumbnail" string wins; otherwise the list is walked from its end, and the first
// object with a string "url" is taken.
std::optional<std::string> thumbnail_of(const json::object& info) {
  if (auto thumbnail = text_at(info, "thumbnail")) return thumbnail;
  // yt-dlp lists thumbnails from worst to best.
  if (const auto* thumbnails = array_at(info, "thumbnails")) {
    for (auto it = thumbnails->rbegin(); it != thumbnails->rend(); ++it)
      if (const auto* thumbnail = it->if_object())
        if (auto url = text_at(*thumbnail, "url")) return url;
  }
  return std::nullopt;
}

// When "live_status" is a string it decides alone: "was_live" or "not_live" gives nullopt even if
// "is_live" is true.
std::optional<std::string> live_of(const json::object& info) {
  if (const auto status = text_at(info, "live_status"))
    return *status == "is_live" || *status == "is_upcoming" ? status : std::nullopt;
  // Older answers carry only the flag.
  const auto* is_live = info.if_contains("is_live");
  if (is_live && is_live->is_bool() && is_live->get_bool()) return "is_live";
  return std::nullopt;
}

// Storyboards are pictures in a web archive, with neither stream.
bool is_image(const json::object& format) {
  // A format counts as a picture when both codecs are "none", or when its ext or protocol is
  // "mhtml".
  return (text_is(format, "vcodec", "none") && text_is(format, "acodec", "none")) ||
         text_is(format, "ext", "mhtml") || text_is(format, "protocol", "mhtml");
}

// Audio-only formats only set audio_only; every other kept format adds its height when that is
// whole and positive.
void read_formats(const json::object& info, ProbeSummary& out) {
  const auto* formats = array_at(info, "formats");
  if (!formats) return;
  for (const auto& element : *formats) {
    const auto* format = element.if_object();
    if (!format || is_image(*format)) continue;
    if (text_is(*format, "vcodec", "none")) {
      // An unknown audio codec may still be a picture: say nothing.
      const auto acodec = text_at(*format, "acodec");
      if (acodec && *acodec != "none") out.audio_only = true;
      continue;
    }
    // A missing vcodec is a stream of unknown kind; a height makes it video.
    if (const auto height = whole_at(*format, "height", kMaxHeight); height && *height > 0)
      out.heights.push_back(static_cast<int>(*height));
  }
  // The sort puts equal heights side by side, which unique needs: 720, 1080, 720 becomes 1080,
  // 720.
  std::ranges::sort(out.heights, std::greater<>());
  const auto [first, last] = std::ranges::unique(out.heights);
  out.heights.erase(first, last);
}

// The codes in yt-dlp's order, as many as a download may ask for again.
std::vector<std::string> languages_of(const json::object& info, std::string_view key) {
  // Codes keep the order of the object's keys; a code whose value is an empty array or not an
  // array is left out.
  std::vector<std::string> out;
  const auto* value = info.if_contains(key);
  const auto* tracks = value ? value->if_object() : nullptr;
  if (!tracks) return out;
  for (const auto& [code, formats] : *tracks) {
    const auto* list = formats.if_array();
    // Live chat replays are not subtitles.
    if (code != "live_chat" && is_language_code(code) && list && !list->empty()) out.emplace_back(code);
  }
  return out;
}

// With entries [null, {…}] the object gets index 2, matching its place in the playlist.
void read_entries(const json::object& info, ProbeSummary& out) {
  const auto* entries = array_at(info, "entries");
  if (entries) {
    int index = 0;
    for (const auto& element : *entries) {
      ++index;  // unavailable entries are null, and still hold their place
      const auto* entry = element.if_object();
      if (!entry) continue;
      // "url" first, then "webpage_url"; an entry with neither keeps a null url.
      auto url = text_at(*entry, "url");
      if (!url) url = text_at(*entry, "webpage_url");
      out.entries.push_back({index, text_at(*entry, "title"), seconds_at(*entry, "duration"), std::move(url)});
    }
  }
  // A valid "playlist_count" wins; otherwise the array's length, nulls included; with neither,
  // count stays nullopt.
  out.count = whole_at(info, "playlist_count", kExactWhole);
  if (!out.count && entries) out.count = static_cast<std::int64_t>(entries->size());
}

json::value optional_text(const std::optional<std::string>& text) {
  return text ? json::value(*text) : json::value(nullptr);
}

// Whole seconds as integers: 212, not 2.12E2.
json::value optional_seconds(const std::optional<double>& seconds) {
  // 212.0 becomes the integer 212 while 212.5 stays a double; the bound keeps the int64 cast
  // exact.
  if (!seconds) return nullptr;
  if (std::trunc(*seconds) == *seconds && std::abs(*seconds) < kExactWhole)
    return static_cast<std::int64_t>(*seconds);
  return *seconds;
}

json::array text_array(const std::vector<std::string>& texts) {
  json::array out;
  for (const auto& text : texts) out.emplace_back(text);
  return out;
}

}  // namespace

// Cookies are passed only for a name is_cookie_browser accepts; "--" ends the options, so a link
// starting with '-' is read as a link.
std::vector<std::string> probe_arguments(std::string_view url, const std::optional<std::string>& cookies_from) {
  // No user configuration, no update check: the output is one JSON document.
  std::vector<std::string> out{"--ignore-config", "--no-update", "-J", "--flat-playlist"};
  if (cookies_from && is_cookie_browser(*cookies_from)) out.insert(out.end(), {"--cookies-from-browser", *cookies_from});
  out.insert(out.end(), {"--", std::string(url)});
  return out;
}

// A document that is not an object gives the default summary: kind "video" and every other field
// empty.
ProbeSummary summarize_probe(const json::value& document) {
  ProbeSummary out;
  const auto* info = document.if_object();
  if (!info) return out;
  // yt-dlp takes an answer without "_type" for a video.
  if (text_is(*info, "_type", "playlist") || text_is(*info, "_type", "multi_video")) out.kind = "playlist";
  out.title = text_at(*info, "title");
  out.thumbnail = thumbnail_of(*info);
  out.duration = seconds_at(*info, "duration");
  out.uploader = text_at(*info, "uploader");
  // "channel" stands in when "uploader" is missing or not a string.
  if (!out.uploader) out.uploader = text_at(*info, "channel");
  out.webpage_url = text_at(*info, "webpage_url");
  out.live = live_of(*info);
  read_formats(*info, out);
  out.subtitles = languages_of(*info, "subtitles");
  out.automatic_subtitles = languages_of(*info, "automatic_captions");
  // A video has no entries and no count: `items` means nothing for it.
  if (out.kind == "playlist") read_entries(*info, out);
  return out;
}

// Entries keep their playlist index, so gaps left by unavailable entries stay visible to the
// caller.
std::string probe_summary_json(const ProbeSummary& summary) {
  json::array heights;
  for (const int height : summary.heights) heights.emplace_back(height);
  json::array entries;
  for (const auto& entry : summary.entries)
    entries.emplace_back(json::object{{"index", entry.index},
                                      {"title", optional_text(entry.title)},
                                      {"duration", optional_seconds(entry.duration)},
                                      {"url", optional_text(entry.url)}});
  // Keys appear in the order written here, since the object keeps insertion order.
  const json::object out{
      {"kind", summary.kind},
      {"title", optional_text(summary.title)},
      {"thumbnail", optional_text(summary.thumbnail)},
      {"duration", optional_seconds(summary.duration)},
      {"uploader", optional_text(summary.uploader)},
      {"webpageUrl", optional_text(summary.webpage_url)},
      {"live", optional_text(summary.live)},
      {"heights", std::move(heights)},
      {"audioOnly", summary.audio_only},
      {"subtitles", text_array(summary.subtitles)},
      {"automaticSubtitles", text_array(summary.automatic_subtitles)},
      {"entries", std::move(entries)},
      {"count", summary.count ? json::value(*summary.count) : json::value(nullptr)},
  };
  return json::serialize(out);
}

}  // namespace velmar
