/*
 * Checks the two pure decisions made when a job's yt-dlp run ends. decide_outcome turns a JobEnd
 * and whether the user cancelled into a JobOutcome with a state, a reason, an optional hint, an
 * exit code and a signal. The JobEnd carries how the run ended, a wait status, an errno, a crash
 * message and the captured standard error. auto_retry_delay then reads that outcome together with
 * the retries done, the retries allowed and a ladder of delays. It returns the wait before another
 * try, or nothing. Both tests are table driven, and each row carries a name so a failing row says
 * which one it is.
 */
#include "downloader/job_outcome.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

namespace velmar {
namespace {

// waitpid's status for an exit code or a signal.
int exited(int code) { return code << 8; }
// The exit code goes into the second byte (exited(3) is 768) and a signal into the low bits with
// no core-dump flag, the layout the standard wait macros take apart.
int killed(int signal) { return signal; }

// Stands for a yt-dlp that did run. How::exited is used for signal deaths as well, so
// decide_outcome has to tell an exit from a signal by the wait status alone; errno stays 0 and no
// crash message is set.
JobEnd ran(int wait_status, std::string stderr_text = {}) {
  return JobEnd{JobEnd::How::exited, wait_status, 0, {}, std::move(stderr_text)};
}

// A cancel makes the state cancelled only when the run did not exit with 0, and a clean exit still
// succeeds. Without a cancel, the ERROR line is chosen over an earlier WARNING, and blank-only
// standard error counts as silent.
TEST(JobOutcome, YtdlpsEndDecidesAndACancelOnlyNamesAnUnsuccessfulEnd) {
  struct Case {
    std::string name;
    JobEnd end;
    bool cancelled;
    JobState state;
    std::optional<std::string> reason;
    std::optional<std::string> hint_kind;
  };
  // For no_output_folder and not_started the errno becomes the text after the colon (EEXIST gives
  // File exists). A not_started end that comes with a cancel is cancelled, not failed.
  const std::vector<Case> cases = {
      {"success", ran(exited(0)), false, JobState::succeeded, std::nullopt, std::nullopt},
      // The cancel came while yt-dlp finished: the file is there, so it succeeded.
      {"success despite a late cancel", ran(exited(0)), true, JobState::succeeded, std::nullopt, std::nullopt},
      {"interrupted by the cancel", ran(exited(1), "\nERROR: Interrupted by user\n"), true, JobState::cancelled,
       "Cancelled", std::nullopt},
      {"killed after the cancel", ran(killed(SIGKILL)), true, JobState::cancelled, "Cancelled", std::nullopt},
      {"yt-dlp's error", ran(exited(1), "WARNING: w\nERROR: Unsupported URL: https://x.test/\n"), false,
       JobState::failed, "ERROR: Unsupported URL: https://x.test/", "unsupported-url"},
      // Nothing on standard error: the reason still says what happened.
      {"silent exit", ran(exited(1)), false, JobState::failed, "yt-dlp ended with exit status 1 without saying why",
       std::nullopt},
      {"only blank lines", ran(exited(2), "\n \n"), false, JobState::failed,
       "yt-dlp ended with exit status 2 without saying why", std::nullopt},
      {"silent signal", ran(killed(SIGSEGV)), false, JobState::failed,
       "yt-dlp was stopped by signal 11 (SIGSEGV: Segmentation fault) without saying why", std::nullopt},
      {"no output folder", JobEnd{JobEnd::How::no_output_folder, 0, EEXIST, {}, {}}, false, JobState::failed,
       "Failed to create output directory: File exists", std::nullopt},
      {"not startable", JobEnd{JobEnd::How::not_started, 0, ENOENT, {}, {}}, false, JobState::failed,
       "Cannot start yt-dlp: No such file or directory", std::nullopt},
      // Stopped before yt-dlp started: nothing ran, and the user asked for that.
      {"stopped before the start", JobEnd{JobEnd::How::not_started, 0, ECANCELED, {}, {}}, true,
       JobState::cancelled, "Cancelled", std::nullopt},
      {"a failure inside the job", JobEnd{JobEnd::How::crashed, 0, 0, "the bus went away", {}}, false,
       JobState::failed, "the bus went away", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const JobOutcome outcome = decide_outcome(c.end, c.cancelled);
    EXPECT_EQ(outcome.state, c.state);
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_EQ(outcome.hint ? std::optional<std::string>(outcome.hint->kind) : std::nullopt, c.hint_kind);
  }
}

TEST(JobOutcome, ExitCodeAndSignalAreKeptAsYtdlpEnded) {
  const JobOutcome code = decide_outcome(ran(exited(3), "odd\n"), false);
  EXPECT_EQ(code.exit_code, 3);
  EXPECT_EQ(code.signal, std::nullopt);
  // The reason is the standard error text without its trailing newline: "odd\n" gives "odd".
  EXPECT_EQ(code.reason, "odd");
  const JobOutcome signal = decide_outcome(ran(killed(SIGKILL)), true);
  EXPECT_EQ(signal.exit_code, std::nullopt);
  EXPECT_EQ(signal.signal, SIGKILL);
}

// Only network, server-error, rate-limited and connection-refused get a delay, and only for a
// failed outcome while done is below allowed. The delay is the ladder entry at index done, held at
// the last entry: done 7 with four entries still gives 900 seconds.
TEST(AutoRetry, OnlyPassingCausesWaitInTurnUntilTheRetriesAreUsed) {
  using std::chrono::milliseconds;
  const std::vector<milliseconds> delays{milliseconds(10'000), milliseconds(60'000), milliseconds(300'000),
                                         milliseconds(900'000)};
  const auto failed_with = [](std::string kind) {
    JobOutcome outcome;
    outcome.state = JobState::failed;
    outcome.hint = JobHint{std::move(kind), "…"};
    return outcome;
  };
  struct Case {
    std::string name;
    JobOutcome outcome;
    int done, allowed;
    std::optional<milliseconds> delay;
  };
  const std::vector<Case> cases = {
      {"network, first", failed_with("network"), 0, 3, milliseconds(10'000)},
      {"a site's 5xx, second", failed_with("server-error"), 1, 3, milliseconds(60'000)},
      {"rate limited, third", failed_with("rate-limited"), 2, 10, milliseconds(300'000)},
      {"refused, every 15 min after", failed_with("connection-refused"), 7, 10, milliseconds(900'000)},
      {"used up", failed_with("network"), 3, 3, std::nullopt},
      {"off", failed_with("network"), 0, 0, std::nullopt},
      {"sign-in", failed_with("sign-in"), 0, 3, std::nullopt},
      {"private", failed_with("private"), 0, 3, std::nullopt},
      {"removed", failed_with("unavailable"), 0, 3, std::nullopt},
      {"unsupported", failed_with("unsupported-url"), 0, 3, std::nullopt},
      {"drm", failed_with("drm"), 0, 3, std::nullopt},
      {"disk full", failed_with("disk-full"), 0, 3, std::nullopt},
      {"no host of that name", failed_with("unknown-host"), 0, 3, std::nullopt},
      {"no hint", JobOutcome{JobState::failed, 1, std::nullopt, "odd", std::nullopt}, 0, 3, std::nullopt},
      {"cancelled", JobOutcome{JobState::cancelled, 1, std::nullopt, "Cancelled", JobHint{"network", "…"}}, 0, 3,
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(auto_retry_delay(c.outcome, c.done, c.allowed, delays), c.delay) << c.name;
}

}  // namespace
}  // namespace velmar
