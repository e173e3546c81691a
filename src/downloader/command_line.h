#pragma once
// The yt-dlp command line: fixed arguments that make it print JSON lines,
// the preset's extra arguments, the output template and the URL.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

/// The program every download job runs, looked up through PATH.
inline constexpr std::string_view kYtdlpProgram = "yt-dlp";

/// Where results go, relative to the working directory.
inline constexpr std::string_view kOutputDir = "./out";

/// The output template handed to yt-dlp: "./out/%(title)s.%(ext)s".
inline constexpr std::string_view kOutputTemplate = "./out/%(title)s.%(ext)s";

/// The preset's extra arguments; empty for an absent or unknown name (exact match).
std::vector<std::string> preset_arguments(const std::optional<std::string>& preset);

/// The whole argument list (without the program name) for one job.
std::vector<std::string> ytdlp_arguments(std::string_view url,
                                         const std::optional<std::string>& preset);

/// The same with a job's chosen options after the preset's arguments and
/// another output template (one below ./out).
std::vector<std::string> ytdlp_arguments(std::string_view url, const std::optional<std::string>& preset,
                                         const std::vector<std::string>& option_args,
                                         std::string_view output_template);

/// What a later run of a job keeps of its first: the files on disk and, for
/// a single video, the format the first run chose.
struct ResumedRun {
  /// The first run's format_id, or nullopt when nothing is pinned (a playlist,
  /// whose entries each choose their own, or a format never learnt).
  std::optional<std::string> format_id;

  bool operator==(const ResumedRun&) const = default;
};

/// The argument list of one run of a job: without `resumed`, exactly
/// ytdlp_arguments; a resumed run has "--continue" in place of "--force-over"
/// (so yt-dlp carries on with its .part files and skips finished ones) and,
/// with a pinned format, "-f" and that format last before "--output".
std::vector<std::string> job_run_arguments(std::string_view url, const std::optional<std::string>& preset,
                                           const std::vector<std::string>& option_args,
                                           std::string_view output_template,
                                           const std::optional<ResumedRun>& resumed);

/// True for one of the preset names (exact match).
bool is_known_preset(std::string_view name);

/// The preset names, in the table's order.
std::vector<std::string_view> preset_names();

}  // namespace velmar
