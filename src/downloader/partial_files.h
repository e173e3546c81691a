#pragma once
// The files yt-dlp leaves behind when a download is stopped, told apart
// from finished results, subtitles and thumbnails, and from other videos
// whose names start alike.
#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace velmar {

/// True when `file_name` (a base name) is a partial file of the video whose
/// predicted name without extension is `stem`: "S.mp4.part", "S.mp4.ytdl",
/// "S.mp4.part-Frag3", "S.f137.mp4" (a merge input), "S.f137.mp4.part",
/// "S.temp.mp4", and the ".part" of a subtitle ("S.en.vtt.part"); never a
/// file of a longer stem that starts with `stem` ("S.2.mp4.part").
bool is_partial_file_of(std::string_view stem, std::string_view file_name);

/// The stem of a video information object: the base name of its predicted
/// file ("_filename", else "filename") without the extension; nullopt when
/// there is none.
std::optional<std::string> partial_stem(const boost::json::object& info);

/// The format a resumed run must keep for this video information object: its
/// "format_id" for a video of its own; nullopt for a playlist's entry (each
/// entry chooses its own, and finished ones are skipped) or when there is none.
std::optional<std::string> pinned_format(const boost::json::object& info);

}  // namespace velmar
