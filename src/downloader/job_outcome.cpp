/*
 * Turns how a job's yt-dlp run ended, plus whether a cancel was asked for, into the job's final
 * state, a reason a person can read and an optional hint. It also decides whether a failed job
 * waits and resumes by itself, and for how long. `decide_outcome` produces the `JobOutcome`, and
 * `auto_retry_delay` reads that outcome's state and hint kind.
 */
#include "downloader/job_outcome.h"

#include "base/text_forms.h"
#include "downloader/error_hint.h"

#include <string.h>
#include <sys/wait.h>

#include <algorithm>
#include <system_error>

namespace velmar {
namespace {

// The system's own words for an error, as a reason shown to a person.
std::string error_words(const JobEnd& end) {
  // A nonzero `error_code` is turned into the system's own message; zero falls back to the text
  // recorded with the end.
  return end.error_code != 0 ? std::system_category().message(end.error_code) : end.error;
}

std::string signal_words(int signal) {
  // `sigabbrev_np` gives the name without its "SIG" prefix, hence the prepended "SIG"; for an
  // unknown signal it yields null and only the number appears.
  const char* name = ::sigabbrev_np(signal);
  const char* description = ::sigdescr_np(signal);
  std::string text = "yt-dlp was stopped by signal " + std::to_string(signal);
  if (name) text += std::string(" (SIG") + name + (description ? std::string(": ") + description : "") + ")";
  return text + " without saying why";
}

}  // namespace

JobOutcome decide_outcome(const JobEnd& end, bool cancel_requested) {
  JobOutcome out;
  if (end.how == JobEnd::How::exited) {
    if (WIFEXITED(end.wait_status)) out.exit_code = WEXITSTATUS(end.wait_status);
    if (WIFSIGNALED(end.wait_status)) out.signal = WTERMSIG(end.wait_status);
    // When the run was killed by a signal, `exit_code` stays empty, and an empty optional never
    // equals 0, so it falls through to cancelled or failed.
    if (out.exit_code == 0) {
      out.state = JobState::succeeded;
      return out;
    }
  }
  // Checked only after success, so a run that exited 0 while a cancel arrived still counts as
  // succeeded.
  if (cancel_requested) {
    out.state = JobState::cancelled;
    out.reason = std::string(kCancelledReason);
    return out;
  }
  out.state = JobState::failed;
  switch (end.how) {
    case JobEnd::How::exited: {
      std::string reason = failure_reason(end.stderr_text);
      if (reason.empty())
        reason = out.signal ? signal_words(*out.signal)
                            : "yt-dlp ended with exit status " + std::to_string(out.exit_code.value_or(-1)) +
                                  " without saying why";
      out.reason = std::move(reason);
      if (auto hint = hint_for_failure(end.stderr_text)) out.hint = JobHint{std::string(hint->kind), std::string(hint->text)};
      break;
    }
    case JobEnd::How::no_output_folder:
      out.reason = "Failed to create output directory: " + error_words(end);
      break;
    case JobEnd::How::not_started:
      out.reason = "Cannot start yt-dlp: " + error_words(end);
      break;
    case JobEnd::How::wait_failed:
    case JobEnd::How::crashed:
      out.reason = error_words(end);
      break;
  }
  return out;
}

std::optional<std::chrono::milliseconds> auto_retry_delay(const JobOutcome& outcome, int retries_done, int allowed,
                                                          const std::vector<std::chrono::milliseconds>& delays) {
  // Causes that go away by themselves; a sign-in, a removed video, a full
  // disk or an unsupported site fail the same way every time.
  constexpr std::string_view kPassing[] = {"network", "connection-refused", "server-error", "rate-limited"};
  // Only a failure with a hint qualifies, and only while retries remain and there is at least one
  // delay.
  if (outcome.state != JobState::failed || !outcome.hint || retries_done >= allowed || delays.empty())
    return std::nullopt;
  if (std::find(std::begin(kPassing), std::end(kPassing), outcome.hint->kind) == std::end(kPassing)) return std::nullopt;
  // Negative counts act as 0, and the index is capped at the last delay; with the default delays,
  // 0 gives 10 s, 1 gives 1 min and 7 gives 15 min.
  return delays[std::min(static_cast<std::size_t>(std::max(retries_done, 0)), delays.size() - 1)];
}

}  // namespace velmar
