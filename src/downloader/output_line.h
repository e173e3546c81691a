#pragma once
// What one line of yt-dlp's standard output means for the tasks of a job.
#include "registry/update_message.h"

#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

/// What the interpretation of a line needs from outside.
struct LineContext {
  /// The request's URL: the last resort for a video without its own URL.
  std::string url;
  /// Takes a fresh task id for a newly announced video.
  std::function<std::string()> next_id;
  /// Maps the "path" of a "done" line to the result path in ./out.
  std::function<std::optional<std::string>(std::string_view)> result_path;
  /// Sees each video information object as its task is registered (optional).
  std::function<void(const boost::json::object&)> on_video = {};
};

/// The messages a line asks for, in order, and the video task that later
/// status lines belong to.
struct LineOutcome {
  std::vector<VelmarUpdateMessage> messages;
  std::optional<std::string> current_id;
};

/// Interprets one line (without its line end): a status applies to
/// `current_id`, then a video or playlist object registers new tasks. Lines
/// that aren't exactly one JSON object change nothing. Progress records are
/// read by `read_progress_record`, every other line by the full parser.
LineOutcome interpret_output_line(std::string_view line, std::optional<std::string> current_id,
                                  const LineContext& context);

/// The same interpretation by the full JSON parser alone: what the fast
/// reading of progress records must always agree with.
LineOutcome interpret_output_line_fully(std::string_view line, std::optional<std::string> current_id,
                                        const LineContext& context);

/// The byte counts of a progress record (absent when missing or not
/// numbers), and the figures a person reads.
struct ProgressRecord {
  std::optional<double> downloaded;
  std::optional<double> total;
  TransferFigures figures = {};

  /// downloaded / total as computed, when both are known.
  std::optional<double> progress() const;
};

/// A figure in whole units: `value` to the nearest whole number, halves
/// up; nothing for a negative or non-finite value or one of 2^63 or more.
/// Both readings apply it, the fast one from the digits where the last bit
/// of a parsed double can't change the result.
std::optional<std::int64_t> whole_units(double value);

/// Reads a line that is exactly yt-dlp's `{"status": "downloading", …}`
/// record of flat values without building a JSON tree. Nothing when the line
/// has any other shape, or holds anything the reader leaves to the full
/// parser (nested values, non-ASCII bytes, byte counts that aren't plain
/// integers, other figures that are negative, have an exponent, are 10^11 or
/// more with a fraction, or lie within a thousandth of a half, a second
/// "status", a "_type"); the line then goes to the full parser, which decides.
std::optional<ProgressRecord> read_progress_record(std::string_view line);

/// The `New` message for a video information object: its "original_url" (or
/// else "url", "webpage_url", or `fallback_url`), "title" and "thumbnail".
VelmarUpdateMessage::New video_entry(const boost::json::object& info, std::string id,
                                     std::string_view fallback_url);

}  // namespace velmar
