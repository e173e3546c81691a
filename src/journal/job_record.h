#pragma once
// A job as the journal keeps it: what was asked, how it ended, and the video
// tasks it registered.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

enum class JobState { queued, running, succeeded, failed, cancelled, interrupted };

/// "queued", "running", …: the stored and JSON spelling of a state.
std::string_view job_state_name(JobState state);

/// The state spelled `name`, or nothing for an unknown name.
std::optional<JobState> job_state_from_name(std::string_view name);

/// True for the states a job never leaves: succeeded, failed, cancelled, interrupted.
bool has_ended(JobState state);

/// The reason of a job that was queued or running when Velmar ended.
inline constexpr std::string_view kInterruptedReason = "Velmar was closed before this download finished";

/// A plain-language hint for a known yt-dlp error.
struct JobHint {
  std::string kind;
  std::string text;

  bool operator==(const JobHint&) const = default;
};

/// A video task the job registered, in its last known state.
struct JobTask {
  std::string id;  ///< the registry's task id ("3")
  std::optional<std::string> title, thumbnail;
  std::string status;  ///< the task table's status text, e.g. "DOWNLOADING"
  std::optional<double> progress;
  std::optional<std::string> result_path;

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
  bool live_tasks = false;  ///< not stored: true while the tasks' ids refer to this run's task table
  std::optional<std::string> root_task_id;  ///< not stored: the job's own task in this run's live table
  std::vector<JobTask> tasks;

  bool operator==(const JobRecord&) const = default;
};

}  // namespace velmar
