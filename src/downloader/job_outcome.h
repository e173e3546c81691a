#pragma once
// How a job ended, decided from how its yt-dlp run ended and whether the
// user asked it to stop: a pure rule, run on the job's own thread so that
// reading a long standard error never holds up the board.
#include "downloader/job.h"
#include "journal/job_record.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmar {

/// What the journal and the job list learn of a job's end.
struct JobOutcome {
  JobState state = JobState::failed;
  std::optional<int> exit_code, signal;
  std::optional<std::string> reason;
  std::optional<JobHint> hint;

  bool operator==(const JobOutcome&) const = default;
};

/// The reason of a job that the user cancelled.
inline constexpr std::string_view kCancelledReason = "Cancelled";

/// The outcome of `end`. yt-dlp's own end decides: a run that exited 0
/// succeeded even if a cancel came while it finished; any other end is
/// `cancelled` when a cancel was asked for, else `failed` with a reason a
/// person can read (yt-dlp's errors, or what ended it when it said nothing)
/// and, for errors yt-dlp is known to print, a hint.
JobOutcome decide_outcome(const JobEnd& end, bool cancel_requested);

/// How long a job that failed with `outcome` waits before it resumes by
/// itself, having done so `retries_done` times of the `allowed`; nullopt when
/// it does not: the cause is not one that passes (only network trouble, a
/// site's own errors and its rate limit do), or the retries are used up.
/// `delays` are the waits in turn, the last one repeated.
std::optional<std::chrono::milliseconds> auto_retry_delay(const JobOutcome& outcome, int retries_done, int allowed,
                                                          const std::vector<std::chrono::milliseconds>& delays);

}  // namespace velmar
