#pragma once
// Looking inside a link before downloading: the yt-dlp command that probes
// it, and what a person needs to choose from its JSON answer.
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

/// Arguments (without the program name) that make yt-dlp print one JSON
/// document for the link without downloading; `cookies_from` as
/// read_cookies_from gives it (an unknown name is left out).
std::vector<std::string> probe_arguments(std::string_view url, const std::optional<std::string>& cookies_from);

/// One entry of a playlist.
struct ProbeEntry {
  int index = 0;  ///< 1-based position, unavailable entries counted: what `items` uses
  std::optional<std::string> title;
  std::optional<double> duration;  ///< seconds
  std::optional<std::string> url;
  bool operator==(const ProbeEntry&) const = default;
};

/// What a link holds, from yt-dlp's answer; null where the answer says nothing.
struct ProbeSummary {
  std::string kind = "video";  ///< "video" or "playlist"
  std::optional<std::string> title;
  std::optional<std::string> thumbnail;
  std::optional<double> duration;  ///< seconds
  std::optional<std::string> uploader;
  std::optional<std::string> webpage_url;
  std::optional<std::string> live;  ///< "is_live", "is_upcoming" or nullopt
  std::vector<int> heights;         ///< distinct video heights, highest first
  bool audio_only = false;          ///< an audio-only format exists
  std::vector<std::string> subtitles;            ///< language codes a download may ask for
  std::vector<std::string> automatic_subtitles;  ///< the same for machine-made captions
  std::vector<ProbeEntry> entries;               ///< a playlist's available entries
  std::optional<std::int64_t> count;             ///< a playlist's number of entries; nullopt for a video
  bool operator==(const ProbeSummary&) const = default;
};

/// The summary of a `-J --flat-playlist` document; every field may be missing.
ProbeSummary summarize_probe(const boost::json::value& document);

/// The summary as the probe route answers it, keys in a fixed order.
std::string probe_summary_json(const ProbeSummary& summary);

}  // namespace velmar
