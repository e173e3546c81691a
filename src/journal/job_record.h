#pragma once
// A job as the journal keeps it: what was asked, how it ended, and the video
// tasks it registered.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

enum class JobState { queued, running, succeeded, failed, cancelled, interrupted, paused };

/// "queued", "running", …: the stored and JSON spelling of a state.
std::string_view job_state_name(JobState state);

/// The state spelled `name`, or nothing for an unknown name.
std::optional<JobState> job_state_from_name(std::string_view name);

/// True for the states of a job with no run to come unless asked for:
/// succeeded, failed, cancelled, interrupted (false for queued, running, paused).
bool has_ended(JobState state);

/// True for the states a resume takes back to queued: paused, interrupted, failed.
bool can_resume(JobState state);

/// The reason of a job that was queued or running when Velmar ended.
inline constexpr std::string_view kInterruptedReason = "Velmar was closed before this download finished";

/// The reason of a job whose run was stopped for a pause.
inline constexpr std::string_view kPausedReason = "Paused";

/// A plain-language hint for a known yt-dlp error.
struct JobHint {
  std::string kind;
  std::string text;

  bool operator==(const JobHint&) const = default;
};

/// Where a video of the job leaves its partial files, so that they can be
/// removed once nothing can resume them (even after a restart).
struct PartialStem {
  std::string folder;  ///< "./out" or a playlist's folder below it
  std::string stem;    ///< the predicted file name without its extension

  bool operator==(const PartialStem&) const = default;
};

/// A video task the job registered, in its last known state.
struct JobTask {
  std::string id;  ///< the registry's task id ("3")
  std::optional<std::string> title, thumbnail;
  std::string status;  ///< the task table's status text, e.g. "DOWNLOADING"
  std::optional<double> progress;
  std::optional<std::string> result_path;
  /// Bytes so far and the total (exact, or else yt-dlp's estimate): kept
  /// across runs and restarts, so a paused job still tells how much it has.
  std::optional<std::int64_t> downloaded_bytes = {}, total_bytes = {}, total_bytes_estimate = {};
  /// Bytes per second and seconds left: only while downloading, never kept.
  std::optional<std::int64_t> speed = {}, eta = {};
  /// The fragment being fetched and their number (HLS, DASH); never kept.
  std::optional<std::int64_t> fragment_index = {}, fragment_count = {};

  bool operator==(const JobTask&) const = default;
};

/// One job. Times are milliseconds since the epoch (UTC).
struct JobRecord {
  std::int64_t id = 0;
  std::string url;
  std::optional<std::string> preset;
  std::string options = "{}";  ///< compact JSON object text, stored as given
  JobState state = JobState::queued;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> started_at, ended_at;
  std::optional<int> exit_code, signal;
  std::optional<std::string> reason;
  std::optional<JobHint> hint;
  std::optional<std::int64_t> retry_of;
  int runs = 0;  ///< yt-dlp runs started; started_at is the first one's, the end fields the last one's
  std::optional<std::int64_t> retry_at;  ///< not stored: when a queued job is resumed by itself
  std::optional<std::string> format_id;  ///< a single video's format as its first run chose it
  bool live_tasks = false;  ///< not stored: true while the tasks' ids refer to this run's task table
  std::optional<std::string> root_task_id;  ///< not stored: the job's own task in this run's live table
  std::vector<JobTask> tasks;

  bool operator==(const JobRecord&) const = default;
};

}  // namespace velmar
