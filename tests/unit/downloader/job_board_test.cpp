/*
 * Tests the download job board end to end against a fake yt-dlp shell script that each test writes
 * with fake_ytdlp, covering outcomes, logs, cancel, pause and resume, parallel limits, automatic
 * retry, restarts and the journal. JobBoardTest starts a fresh board in SetUp with short grace
 * periods and a notifier that does nothing. Its helpers turn the board's callback methods into
 * blocking calls: ask waits up to 60 s on a promise that the callback fills. Jobs run on their own
 * threads, so tests poll with eventually until a job reaches a state. TearDown cancels every
 * unfinished job and waits for all job threads before the board is released, and PausingBoard adds
 * helpers that read the argument lines and partial files the resumable fake leaves.
 */
#include "downloader/job_board.h"

#include "job_fixture.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>

#include <future>
#include <sstream>
#include <set>
#include <stop_token>
#include <variant>

namespace velmar::testing_job {
namespace {

using namespace std::chrono_literals;

/// Records every notification instead of showing it.
class SilentNotifier : public Notifier {
 public:
  // Ignores the title and returns at once, so a finished job never waits on a notification.
  void notify_completed(std::string_view) override {}
};

/// Every list the board published, newest last.
class FrameRecorder : public Receiver<JobsFrame> {
 public:
  // The mutex lets the test thread read the frames while receive appends to them; only the JSON
  // text of each frame is kept.
  void receive(JobsFrame frame) override {
    std::lock_guard lock(mutex_);
    frames_.push_back(*frame.json);
  }
  // Returns a copy, so the caller can inspect it without holding the lock while more frames
  // arrive.
  std::vector<std::string> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> frames_;
};

// Each test gets its own board over the fixture's working folder, and the helpers below block
// until the board has answered through its callback.
class JobBoardTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    board_ = start_board();
  }

  // No job may outlive its test: a job thread that goes on would print into
  // the next test's captured output and write into its working folder.
  void TearDown() override {
    if (board_) {
      // The thread tracker is taken before the cancels, and the board is dropped only after
      // wait_idle, so every job thread has ended before the fixture's own TearDown runs.
      const auto threads = board_->job_threads();
      // Asks for up to 1000 records; each one that has not ended is cancelled and its answer is
      // awaited, so no cancel is still in flight when waiting starts.
      auto records = ask<std::vector<JobRecord>>([&](auto done) { board_->list(1000, std::nullopt, done); });
      for (const auto& record : records)
        if (!has_ended(record.state)) command([&](auto d) { board_->cancel(record.id, d); });
      EXPECT_TRUE(threads->wait_idle(60s)) << "a job thread outlived its test";
      board_.reset();
    }
    JobTest::TearDown();
  }

  // The defaults keep tests fast: with 300 ms for each grace, a process that ignores interrupt and
  // terminate is killed after about 600 ms. Adjust runs last, so a test can override any of these
  // defaults.
  std::shared_ptr<JobBoard> start_board(const std::function<void(JobBoard::Settings&)>& adjust = {}) {
    JobBoard::Settings settings;
    // Grace periods before the board escalates a cancel or pause to the next, stronger signal.
    settings.interrupt_grace = 300ms;
    settings.terminate_grace = 300ms;
    // Progress is published at most every 50 ms; ProgressThatGoesQuietIsStillShownAndKept relies
    // on the last update still arriving within one interval.
    settings.progress_interval = 50ms;
    settings.notifier = [] { return std::make_unique<SilentNotifier>(); };
    if (adjust) adjust(settings);
    return JobBoard::start(work_ / ".velmar", registry(), settings);
  }

  /// A fresh board whose playlist title lookup is `lookup`.
  void restart_with_lookup(std::function<std::optional<std::string>(std::stop_token)> lookup) {
    // The old board is released before the new one is started on the same .velmar folder.
    board_.reset();
    board_ = start_board([&](JobBoard::Settings& s) {
      // The board's lookup receives two strings and a stop token; this wrapper drops the strings
      // and passes only the token on. It captures lookup by value because it outlives this call.
      s.playlist_title = [lookup](const std::string&, const std::optional<std::string>&, std::stop_token stop) {
        return lookup(stop);
      };
    });
  }

  // Blocks until the board calls back. The promise is held by shared_ptr, so every copy of the
  // callback refers to the same promise.
  template <class T, class Call>
  T ask(Call call) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    call([promise](T value) { promise->set_value(std::move(value)); });
    // A board that never answers fails the test here after 60 s.
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready) << "the board never answered";
    return future.get();
  }

  // Returns the board's raw answer: a JobRecord when the job was recorded, or a string with the
  // reason it was refused.
  JobRecorded try_submit(const std::string& url, std::optional<std::string> preset = std::nullopt,
                         DownloadOptions options = {}) {
    return ask<JobRecorded>([&](auto done) {
      // The fourth field is left empty; the executor comes from the fixture.
      board_->submit(JobSubmission{url, preset, options, std::nullopt, executor()}, done);
    });
  }

  // Unlike try_submit, a refusal is a test failure here, and a default JobRecord is returned so
  // the calling test can go on.
  JobRecord submit(const std::string& url, std::optional<std::string> preset = std::nullopt,
                   DownloadOptions options = {}) {
    auto recorded = try_submit(url, std::move(preset), std::move(options));
    if (auto* why = std::get_if<std::string>(&recorded)) {
      ADD_FAILURE() << "the job was not recorded: " << *why;
      return {};
    }
    return std::get<JobRecord>(std::move(recorded));
  }

  // The board's retry callback also passes a string, which this helper drops so it can reuse
  // command's pair result.
  std::pair<JobCommand, std::optional<JobRecord>> retry(std::int64_t id) {
    return command([&](auto done) {
      // The new job's runs are started on the fixture's executor.
      board_->retry(id, executor(), [done](JobCommand c, std::optional<JobRecord> r, std::string) { done(c, r); });
    });
  }

  std::optional<JobRecord> get(std::int64_t id) {
    return ask<std::optional<JobRecord>>([&](auto done) { board_->get(id, done); });
  }

  // Adapts any two-argument command callback (cancel, pause, resume, retry) into one pair that ask
  // can carry through its promise.
  std::pair<JobCommand, std::optional<JobRecord>> command(
      std::function<void(std::function<void(JobCommand, std::optional<JobRecord>)>)> call) {
    using Result = std::pair<JobCommand, std::optional<JobRecord>>;
    return ask<Result>([&](auto done) {
      call([done](JobCommand c, std::optional<JobRecord> r) { done(Result{c, std::move(r)}); });
    });
  }

  /// Waits until the job has ended and returns it.
  JobRecord ended(std::int64_t id) {
    std::optional<JobRecord> record;
    // Each poll fetches a fresh record; the last one fetched is returned once its state counts as
    // ended.
    if (eventually([&] { return (record = get(id)) && has_ended(record->state); })) return *record;
    ADD_FAILURE() << "job " << id << " never ended";
    return {};
  }

  std::shared_ptr<JobBoard> board_;
};

TEST_F(JobBoardTest, ASuccessfulJobIsRecordedWithItsTasksAndLog) {
  // The fake prints a video's info line, one progress line, makes out/one.mp4 and reports it by
  // absolute path (pwd -P resolves links), then writes a warning to standard error.
  fake_ytdlp(R"SH(echo '{"_type": "video", "original_url": "https://v.test/1", "title": "One"}'
echo '{"status": "downloading", "downloaded_bytes": 1, "total_bytes": 2}'
: > out/one.mp4
printf '{"status": "done", "path": "%s/out/one.mp4"}\n' "$(pwd -P)"
echo 'WARNING: a warning on standard error' >&2
)SH");
  const JobRecord created = submit("https://v.test/1", "mp3");
  EXPECT_GT(created.id, 0);
  // Submit may answer before or after the job has left the queue, so either state is accepted.
  EXPECT_TRUE(created.state == JobState::running || created.state == JobState::queued);
  // Default DownloadOptions are stored as an empty JSON object.
  EXPECT_EQ(created.options, "{}");

  const JobRecord done = ended(created.id);
  EXPECT_EQ(done.state, JobState::succeeded);
  EXPECT_EQ(done.exit_code, 0);
  EXPECT_EQ(done.reason, std::nullopt);
  EXPECT_EQ(done.hint, std::nullopt);
  // Because the board that ran the job is still running, its task ids are still live.
  EXPECT_TRUE(done.live_tasks);
  ASSERT_EQ(done.tasks.size(), 1u);
  EXPECT_EQ(done.tasks[0].title, "One");
  EXPECT_EQ(done.tasks[0].status, "COMPLETE");
  // The absolute path from the done line is stored relative to the output folder.
  EXPECT_EQ(done.tasks[0].result_path, "one.mp4");

  // The log holds the board's own lines around the job's output, and standard error is included,
  // as the warning shows.
  const auto log = ask<std::optional<std::string>>([&](auto d) { board_->log(created.id, d); });
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("Downloading: https://v.test/1\n"), std::string::npos) << *log;
  EXPECT_NE(log->find("WARNING: a warning on standard error"), std::string::npos) << *log;
  EXPECT_NE(log->find("Successfully converted: https://v.test/1\n"), std::string::npos) << *log;
}

TEST_F(JobBoardTest, AFailureEndsFailedWithYtdlpsReasonAndAHint) {
  struct Case {
    std::string script;
    std::string reason;
    std::optional<std::string> hint_kind;
    std::optional<int> exit_code;
  };
  // The reason is the ERROR line, not an earlier WARNING. Output with no ERROR prefix becomes the
  // reason as it stands, and it gives no hint.
  const std::vector<Case> cases = {
      {"echo 'WARNING: [generic] Falling back on generic information extractor' >&2\n"
       "echo 'ERROR: Unsupported URL: https://x.test/' >&2\nexit 1\n",
       "ERROR: Unsupported URL: https://x.test/", "unsupported-url", 1},
      {"echo 'ERROR: [youtube] abc: Private video. Sign in if you'\\''ve been granted access to this video' >&2\n"
       "exit 1\n",
       "ERROR: [youtube] abc: Private video. Sign in if you've been granted access to this video", "private", 1},
      {"echo 'something odd happened' >&2\nexit 3\n", "something odd happened", std::nullopt, 3},
  };
  for (const auto& c : cases) {
    fake_ytdlp(c.script);
    const JobRecord done = ended(submit("https://x.test/").id);
    EXPECT_EQ(done.state, JobState::failed) << c.script;
    EXPECT_EQ(done.exit_code, c.exit_code) << c.script;
    ASSERT_TRUE(done.reason) << c.script;
    EXPECT_EQ(*done.reason, c.reason);
    // Turns the hint into its kind, or nullopt, so a case without a hint compares directly.
    EXPECT_EQ(done.hint ? std::optional<std::string>(done.hint->kind) : std::nullopt, c.hint_kind) << c.script;
  }

  // Ended by a signal we did not send: failed, with the signal.
  fake_ytdlp("kill -KILL $$\n");
  // The shell kills itself with $$, so it exits by SIGKILL, which the board did not send: there is
  // no exit code, and the reason names the signal.
  const JobRecord killed = ended(submit("https://x.test/k").id);
  EXPECT_EQ(killed.state, JobState::failed);
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(killed.exit_code, std::nullopt);
  ASSERT_TRUE(killed.reason);
  EXPECT_NE(killed.reason->find("signal 9"), std::string::npos) << *killed.reason;
}

// Covers two failures before yt-dlp runs: a plain file named out blocks the output folder, and a
// PATH with no yt-dlp makes the start fail.
TEST_F(JobBoardTest, AYtdlpThatCannotBeStartedOrAnOutputFolderThatCannotBeMadeFails) {
  fake_ytdlp("exit 0\n");
  std::ofstream(work_ / "out") << "a file where the folder should be";
  const JobRecord no_folder = ended(submit("https://x.test/").id);
  EXPECT_EQ(no_folder.state, JobState::failed);
  // The reason carries the system error text, here for EEXIST.
  EXPECT_EQ(no_folder.reason, "Failed to create output directory: File exists");

  fs::remove(work_ / "out");
  ::setenv("PATH", root_.c_str(), 1);  // no yt-dlp anywhere
  const JobRecord missing = ended(submit("https://x.test/").id);
  EXPECT_EQ(missing.state, JobState::failed);
  EXPECT_EQ(missing.reason, "Cannot start yt-dlp: No such file or directory");
}

// The fake starts a sleeping helper of its own and leaves partial files for Clip, another video's
// partial and a finished Clip.mp4. Cancel must end the whole process group and remove only the
// partials of this job's video.
TEST_F(JobBoardTest, CancelStopsTheWholeGroupAndRemovesOnlyThatJobsPartialFiles) {
  // A yt-dlp that started an "ffmpeg" of its own and wrote partial files.
  fake_ytdlp(R"SH(mkdir -p out
echo '{"_type": "video", "original_url": "https://v.test/c", "title": "Clip", "_filename": "./out/Clip.webm"}'
: > out/Clip.webm.part; : > out/Clip.f137.mp4.part; : > out/Clip.webm.ytdl; : > out/Other.mp4.part; : > out/Clip.mp4
sleep 600 & echo $! > "$(dirname "$0")/../helper.pid"
wait
)SH");
  const JobRecord job = submit("https://v.test/c");
  // The fake writes helper.pid only after it has made every file, so reading it also shows that
  // the files exist.
  const pid_t helper = pid_written_to(root_ / "helper.pid");
  const pid_t ytdlp = pid_written_to(root_ / "yt-dlp.pid");
  ASSERT_TRUE(helper > 0 && ytdlp > 0) << "the fake never said who it is";
  ASSERT_TRUE(process_running(helper));
  EXPECT_EQ(::getpgid(helper), ytdlp);  // yt-dlp leads a group, and its helpers are in it

  // Cancel answers done right away; the job's end is awaited separately by ended.
  const auto [result, accepted] = command([&](auto done) { board_->cancel(job.id, done); });
  EXPECT_EQ(result, JobCommand::done);
  const JobRecord done = ended(job.id);
  EXPECT_EQ(done.state, JobState::cancelled);
  EXPECT_EQ(done.reason, "Cancelled");
  EXPECT_EQ(done.hint, std::nullopt);
  EXPECT_TRUE(group_gone(ytdlp));
  EXPECT_FALSE(process_running(helper));
  // Both the named partial and the format-specific .f137 one are removed, since both begin with
  // the video's file name from _filename.
  EXPECT_FALSE(fs::exists(work_ / "out/Clip.webm.part"));
  EXPECT_FALSE(fs::exists(work_ / "out/Clip.f137.mp4.part"));
  EXPECT_FALSE(fs::exists(work_ / "out/Clip.webm.ytdl"));
  EXPECT_TRUE(fs::exists(work_ / "out/Other.mp4.part"));  // another video's
  EXPECT_TRUE(fs::exists(work_ / "out/Clip.mp4"));        // a finished file stays

  // An ended job cannot be cancelled again.
  EXPECT_EQ(command([&](auto d) { board_->cancel(job.id, d); }).first, JobCommand::conflict);
  // An id that was never handed out gives not_found rather than conflict.
  EXPECT_EQ(command([&](auto d) { board_->cancel(987654, d); }).first, JobCommand::not_found);
}

TEST_F(JobBoardTest, ACancelledYtdlpThatIgnoresInterruptAndTerminateIsKilled) {
  // The shell ignores both INT and TERM, so only the final SIGKILL can end it.
  fake_ytdlp(R"SH(trap '' INT TERM
sleep 600 & echo $! > "$(dirname "$0")/../helper.pid"
while :; do wait; done
)SH");
  const JobRecord job = submit("https://v.test/stubborn");
  ASSERT_GT(pid_written_to(root_ / "helper.pid"), 0) << "the fake never got past its start";
  const pid_t ytdlp = pid_written_to(root_ / "yt-dlp.pid");
  // Cancel is still accepted at once; the escalation happens while ended polls.
  EXPECT_EQ(command([&](auto d) { board_->cancel(job.id, d); }).first, JobCommand::done);
  const JobRecord done = ended(job.id);
  EXPECT_EQ(done.state, JobState::cancelled);
  // The recorded signal is the one that finally ended it, yet the state stays cancelled because
  // the board sent it.
  EXPECT_EQ(done.signal, SIGKILL);
  EXPECT_TRUE(group_gone(ytdlp));
}

TEST_F(JobBoardTest, ALimitOfTwoNeverRunsMoreThanTwoAndStartsInOrder) {
  // Each fake notes how many run beside it; a job ends when the test says so.
  fake_ytdlp(R"SH(dir="$(dirname "$0")/.."
mkdir -p "$dir/running" "$dir/release"
: > "$dir/running/$$"
ls "$dir/running" | wc -l >> "$dir/concurrency"
while [ ! -e "$dir/release/go" ]; do sleep 0.05; done
rm "$dir/running/$$"
)SH");
  // Each fake adds a marker to running, appends the count of markers to concurrency, and then
  // waits until release/go exists.
  fs::create_directories(root_ / "running");
  fs::create_directories(root_ / "release");
  // With two slots, the first two jobs hold them until go appears, so the rest must wait.
  ask<JobSettings>([&](auto d) { board_->change_settings(JobSettingsChange{.max_parallel_jobs = 2}, d); });
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(submit("https://v.test/" + std::to_string(i)).id);
  // The third job has no tasks yet because no yt-dlp has run for it.
  const auto third = get(ids[2]);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->state, JobState::queued);
  EXPECT_TRUE(third->tasks.empty());
  std::ofstream(root_ / "release" / "go");  // from now on each job ends at once
  std::vector<std::int64_t> started;
  for (auto id : ids) {
    const JobRecord done = ended(id);
    EXPECT_EQ(done.state, JobState::succeeded);
    // A job with no start time gives 0, which would break the ordering check below.
    started.push_back(done.started_at.value_or(0));
  }
  // First come, first served: no job started before one that came earlier.
  EXPECT_TRUE(std::is_sorted(started.begin(), started.end()));

  // Reads every count a fake wrote when it started; the highest of them is the most that ever ran
  // at once.
  std::ifstream concurrency(root_ / "concurrency");
  int most = 0;
  for (int n; concurrency >> n;) most = std::max(most, n);
  EXPECT_GE(most, 1);
  EXPECT_LE(most, 2);
}

TEST_F(JobBoardTest, AQueuedJobIsCancelledAtOnceAndRetryAndRemoveFollowTheJobsState) {
  // The fake waits for a go file, so with one slot the first job holds it and the second stays
  // queued.
  fake_ytdlp("while [ ! -e \"$(dirname \"$0\")/../go\" ]; do sleep 0.05; done\n");
  ask<JobSettings>([&](auto d) { board_->change_settings(JobSettingsChange{.max_parallel_jobs = 1}, d); });
  const JobRecord running = submit("https://v.test/a", "mp4");
  const JobRecord queued = submit("https://v.test/b");
  EXPECT_EQ(get(queued.id)->state, JobState::queued);

  // A running job can be neither retried nor removed.
  EXPECT_EQ(retry(running.id).first, JobCommand::conflict);
  EXPECT_EQ(ask<JobCommand>([&](auto d) { board_->remove(running.id, d); }), JobCommand::conflict);

  // A queued job has no process to stop, so cancel returns the already cancelled record.
  const auto [result, cancelled] = command([&](auto d) { board_->cancel(queued.id, d); });
  EXPECT_EQ(result, JobCommand::done);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->state, JobState::cancelled);
  EXPECT_EQ(get(queued.id)->state, JobState::cancelled);

  std::ofstream(root_ / "go");
  EXPECT_EQ(ended(running.id).state, JobState::succeeded);
  // Retry makes a new job rather than rerunning the old one; it keeps the URL and preset.
  const auto [retried, again] = retry(running.id);
  EXPECT_EQ(retried, JobCommand::done);
  ASSERT_TRUE(again);
  // The retry's id is greater than both earlier ids, so ids only grow.
  EXPECT_GT(again->id, queued.id);
  EXPECT_EQ(again->retry_of, running.id);
  EXPECT_EQ(again->url, "https://v.test/a");
  EXPECT_EQ(again->preset, "mp4");
  EXPECT_EQ(ended(again->id).state, JobState::succeeded);

  // Only now, with the job ended, does remove succeed; the second remove finds nothing.
  EXPECT_EQ(ask<JobCommand>([&](auto d) { board_->remove(running.id, d); }), JobCommand::done);
  EXPECT_EQ(get(running.id), std::nullopt);
  EXPECT_EQ(ask<JobCommand>([&](auto d) { board_->remove(running.id, d); }), JobCommand::not_found);
  EXPECT_EQ(retry(running.id).first, JobCommand::not_found);
}

TEST_F(JobBoardTest, JobsLeftRunningByAnEndedRunAreInterruptedAndTheirIdsAreNeverReused) {
  // The fake starts a sleeping helper and waits on it, so it runs until stopped.
  fake_ytdlp("sleep 600 & echo $! > \"$(dirname \"$0\")/../helper.pid\"\nwait\n");
  const JobRecord job = submit("https://v.test/long");
  ASSERT_GT(pid_written_to(root_ / "helper.pid"), 0) << "the fake never got past its start";
  const pid_t ytdlp = pid_written_to(root_ / "yt-dlp.pid");

  // Taken before close_now, so the wait below still works after board_ is reset.
  const auto threads = board_->job_threads();
  board_->close_now();  // the window closes
  EXPECT_TRUE(group_gone(ytdlp));
  EXPECT_TRUE(threads->wait_idle(60s));
  board_.reset();
  // A new board over the same journal finds a job that was left running.
  board_ = start_board();
  const auto record = get(job.id);
  ASSERT_TRUE(record);
  // The restarted board records the reason the run ended.
  EXPECT_EQ(record->state, JobState::interrupted);
  EXPECT_EQ(record->reason, "Velmar was closed before this download finished");
  EXPECT_FALSE(record->live_tasks);  // its task ids belonged to the earlier run

  fake_ytdlp("exit 0\n");
  // The next id is still greater than the earlier job's id, even across the restart.
  EXPECT_GT(submit("https://v.test/next").id, job.id);
}

// Progress that comes faster than the list is published, and then stops, must
// not stay behind: the list and the journal catch up within an interval.
TEST_F(JobBoardTest, ProgressThatGoesQuietIsStillShownAndKept) {
  // Two progress lines arrive within one 50 ms interval and then the fake goes silent, so only a
  // catch-up publish can show 37 of 100.
  fake_ytdlp(R"SH(echo '{"_type": "video", "original_url": "https://v.test/q", "title": "Quiet"}'
echo '{"status": "downloading", "downloaded_bytes": 10, "total_bytes": 100}'
echo '{"status": "downloading", "downloaded_bytes": 37, "total_bytes": 100}'
sleep 600 & echo $! > "$(dirname "$0")/../helper.pid"
wait
)SH");
  const JobRecord job = submit("https://v.test/q");
  ASSERT_GT(pid_written_to(root_ / "helper.pid"), 0) << "the fake never got past its progress";
  const pid_t ytdlp = pid_written_to(root_ / "yt-dlp.pid");
  ASSERT_GT(ytdlp, 0);
  // Compares the single task's progress exactly; 37 of 100 is 0.37.
  const auto shows = [&](double progress) {
    auto record = get(job.id);
    return record && record->tasks.size() == 1 && record->tasks[0].progress == progress;
  };
  // If only progress that came on time were published, the list would stay at 0.10, or at nothing.
  ASSERT_TRUE(eventually([&] { return shows(0.37); })) << "the last progress never reached the job";

  // What the journal keeps, as a crash would leave it: read from the file by a
  // connection of the test's own while the board runs on.
  const auto kept = [&] {
    // Any failure leaves rows at 0, so the poll below simply tries again.
    sqlite3* db = nullptr;
    int rows = 0;
    const std::string file = (work_ / ".velmar" / "jobs.db").string();
    // The connection is read-only, so the board's own writes are not disturbed.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* query = nullptr;
      // Counts this job's task rows whose stored progress is 0.37.
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM job_tasks WHERE job_id = ?1 AND progress = 0.37", -1, &query,
                             nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(query, 1, job.id);
        if (sqlite3_step(query) == SQLITE_ROW) rows = sqlite3_column_int(query, 0);
      }
      sqlite3_finalize(query);
    }
    // sqlite3_close accepts a null handle, so this also runs when the open failed.
    sqlite3_close(db);
    return rows == 1;
  };
  EXPECT_TRUE(eventually(kept)) << "the last progress never reached the journal";
  // The board is dropped first, and only then is the group killed through the negative id, so
  // nothing records an end; the journal is left as a crash would leave it.
  const auto threads = board_->job_threads();
  board_.reset();
  ::kill(-ytdlp, SIGKILL);
  EXPECT_TRUE(threads->wait_idle(60s));
  // The restarted board finds the job still marked as running, so it becomes interrupted; its last
  // progress survives.
  board_ = start_board();
  const auto record = get(job.id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->state, JobState::interrupted);
  const std::vector<JobTask> written = record->tasks;
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].title, "Quiet");
  EXPECT_EQ(written[0].progress, 0.37);
}

TEST_F(JobBoardTest, WatchersGetTheListAtOnceAndAfterEveryChange) {
  fake_ytdlp("exit 0\n");
  auto recorder = std::make_shared<FrameRecorder>();
  // Watches before anything is submitted, so the first frame is the empty list.
  board_->watch(Address<JobsFrame>(executor(), recorder));
  const JobRecord job = submit("https://v.test/w");
  ended(job.id);
  // Polls until a frame shows the job succeeded, since publishing follows the job's end.
  eventually([&] {
    const auto frames = recorder->frames();
    return !frames.empty() && frames.back().find("\"state\":\"succeeded\"") != std::string::npos;
  });
  const auto frames = recorder->frames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames.front(), "{\"jobs\":[]}");
  EXPECT_NE(frames.back().find("\"state\":\"succeeded\""), std::string::npos) << frames.back();
  EXPECT_NE(frames.back().find("\"url\":\"https://v.test/w\""), std::string::npos) << frames.back();
}


/// A title lookup that takes as long as a slow site: it returns once it is
/// stopped, or once the test releases it.
struct SlowLookup {
  // The mutex guards both flags; changed wakes the test and the lookup.
  std::mutex mutex;
  // condition_variable_any is needed for the wait overload that takes a stop_token.
  std::condition_variable_any changed;
  // Set once the lookup is entered, so the test knows the job is blocked in it.
  bool entered = false;
  bool released = false;

  // Ends on release or on a stop request; either way it returns a title, so only the board's
  // handling of the stop decides what happens next.
  std::optional<std::string> operator()(std::stop_token stop) {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, stop, [&] { return released; });
    return std::string("A playlist");
  }
  // Reports whether the lookup has been entered, not whether it is still waiting.
  bool waiting() {
    std::lock_guard lock(mutex);
    return entered;
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

// The window closes while a job waits for its playlist's title: whatever the
// lookup does after that, no yt-dlp may start, since nothing would stop it.
TEST_F(JobBoardTest, AJobWaitingForItsTitleWhenTheWindowClosesNeverStartsYtdlp) {
  auto lookup = std::make_shared<SlowLookup>();
  // Restarts the board so that its playlist title lookup is the slow one.
  restart_with_lookup([lookup](std::stop_token stop) { return (*lookup)(stop); });
  // The fake leaves a started file before anything else, so any run of it leaves a trace.
  fake_ytdlp(": > \"$(dirname \"$0\")/../started\"\nsleep 600\n");
  DownloadOptions options;
  // With playlist_folder set, the job waits in the title lookup before yt-dlp, as the waiting
  // check shows.
  options.playlist_folder = true;
  const JobRecord job = submit("https://v.test/list", std::nullopt, options);
  ASSERT_TRUE(eventually([&] { return lookup->waiting(); }));

  const auto threads = board_->job_threads();
  // The window closes while the lookup holds the job, and the lookup then returns a title as
  // though it had ignored the stop.
  board_->close_now();
  lookup->release();  // a lookup that ignores the stop still ends in time
  EXPECT_TRUE(threads->wait_idle(60s));
  // Neither the fake's own started file nor yt-dlp.pid may exist.
  EXPECT_FALSE(fs::exists(root_ / "started")) << "yt-dlp started after the window closed";
  EXPECT_FALSE(fs::exists(root_ / "yt-dlp.pid"));

  // After a restart the job that never ran is interrupted.
  board_.reset();
  board_ = start_board();
  EXPECT_EQ(get(job.id)->state, JobState::interrupted);
}

// Cancel while the title is being looked up stops the lookup at once and
// starts nothing: no "Downloading" line, no yt-dlp.
TEST_F(JobBoardTest, CancelDuringTheTitleLookupStopsItAndStartsNothing) {
  auto lookup = std::make_shared<SlowLookup>();
  restart_with_lookup([lookup](std::stop_token stop) { return (*lookup)(stop); });
  // Any run of the fake would leave a started file.
  fake_ytdlp(": > \"$(dirname \"$0\")/../started\"\n");
  DownloadOptions options;
  options.playlist_folder = true;
  // playlist_folder again sends the job through the title lookup first.
  const JobRecord job = submit("https://v.test/list", std::nullopt, options);
  ASSERT_TRUE(eventually([&] { return lookup->waiting(); }));

  // The cancel is answered while the lookup still blocks; only the stop token can end it.
  EXPECT_EQ(command([&](auto d) { board_->cancel(job.id, d); }).first, JobCommand::done);
  const JobRecord done = ended(job.id);  // the lookup is never released: only the cancel ends it
  EXPECT_EQ(done.state, JobState::cancelled);
  EXPECT_EQ(done.reason, "Cancelled");
  // Waits for the job's thread to end before the checks, so a late start would already show.
  EXPECT_TRUE(board_->job_threads()->wait_idle(60s));
  EXPECT_FALSE(fs::exists(root_ / "started"));
  const auto log = ask<std::optional<std::string>>([&](auto d) { board_->log(job.id, d); });
  ASSERT_TRUE(log);
  // The Downloading line is written only once yt-dlp is about to start, so its absence shows
  // nothing started.
  EXPECT_EQ(log->find("Downloading:"), std::string::npos) << *log;
  // Lets any call that is still inside the lookup return before the fixture tears down.
  lookup->release();
}

/// A notification service that answers only when the test lets it.
struct SlowNotifications {
  // The mutex guards both fields; changed wakes the notifier and the test.
  std::mutex mutex;
  std::condition_variable changed;
  // Counts notifications that have begun; each one then blocks until released.
  int shown = 0;
  bool released = false;
};

// Counts the notification and then blocks its caller until the test releases the service, so it
// holds whatever thread calls it.
class SlowNotifier : public Notifier {
 public:
  explicit SlowNotifier(std::shared_ptr<SlowNotifications> service) : service_(std::move(service)) {}
  void notify_completed(std::string_view) override {
    std::unique_lock lock(service_->mutex);
    ++service_->shown;
    service_->changed.notify_all();
    // The predicate guards against spurious wakeups; only released lets the call return.
    service_->changed.wait(lock, [&] { return service_->released; });
  }

 private:
  std::shared_ptr<SlowNotifications> service_;
};

// yt-dlp's end decides a job's outcome: a slow notification neither keeps the
// job open (where a cancel would turn a finished download into a cancelled
// one) nor holds its parallel slot.
TEST_F(JobBoardTest, AFinishedDownloadEndsBeforeItsNotificationAndACancelAfterItIsRefused) {
  // Swaps in a board whose notifier is the slow one, sharing one service between all notifiers it
  // makes.
  auto service = std::make_shared<SlowNotifications>();
  board_.reset();
  board_ = start_board([service](JobBoard::Settings& s) {
    s.notifier = [service] { return std::make_unique<SlowNotifier>(service); };
  });
  fake_ytdlp("exit 0\n");
  ask<JobSettings>([&](auto d) { board_->change_settings(JobSettingsChange{.max_parallel_jobs = 1}, d); });
  // With one slot, the second job runs only once the first has given its slot back.
  const JobRecord first = submit("https://v.test/1");
  const JobRecord second = submit("https://v.test/2");
  // Once a notification has begun, the first job's yt-dlp has already ended.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(service->mutex);
    return service->shown >= 1;
  }));

  // The job ended before its notification, so cancel finds it ended and refuses.
  const auto [result, record] = command([&](auto d) { board_->cancel(first.id, d); });
  EXPECT_EQ(result, JobCommand::conflict);
  EXPECT_EQ(ended(first.id).state, JobState::succeeded);
  // The first notification still waits, yet the second job had its turn.
  EXPECT_EQ(ended(second.id).state, JobState::succeeded);
  {
    // Releases the blocked notification so its thread can end before TearDown waits for idle.
    std::lock_guard lock(service->mutex);
    service->released = true;
    service->changed.notify_all();
  }
}

// A job the journal cannot write (a full disk) is refused with the reason,
// starts nothing, and its id is never handed out.
TEST_F(JobBoardTest, AJobTheJournalCannotRecordIsRefusedAndStartsNothing) {
  // A journal limited to one page cannot grow, so a large record cannot be written.
  board_.reset();
  board_ = start_board([](JobBoard::Settings& s) { s.journal_limits.max_file_pages = 1; });  // no room to grow
  fake_ytdlp(": > \"$(dirname \"$0\")/../started\"\n");
  // An 8000-character URL makes the record too large for the full journal.
  const auto refused = try_submit("https://v.test/" + std::string(8000, 'x'));
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused), "The download could not be recorded: the disk is full.");
  // unfinished_count answers with running and queued separately; both must be zero.
  const auto [running, queued] = ask<std::pair<std::size_t, std::size_t>>([&](auto done) {
    board_->unfinished_count([done](std::size_t r, std::size_t q) { done({r, q}); });
  });
  EXPECT_EQ(running + queued, 0u);
  EXPECT_TRUE(ask<std::vector<JobRecord>>([&](auto d) { board_->list(10, std::nullopt, d); }).empty());
  // The fake would leave a started file if it had run.
  EXPECT_FALSE(fs::exists(root_ / "started"));
}


// A fake yt-dlp that notes each run's arguments in args.NAME (NAME: the
// URL's last part), says where its video goes, leaves partial files and
// waits; a run with "--continue", or any run once the test made "finish",
// completes the file instead.
constexpr const char* kResumableYtdlp = R"SH(dir="$(dirname "$0")/.."
for a; do last=$a; done
name=${last##*/}
echo "$*" >> "$dir/args.$name"
mkdir -p out
printf '{"_type": "video", "original_url": "%s", "title": "%s", "_filename": "./out/%s.webm", "format_id": "22", "playlist": null}\n' "$last" "$name" "$name"
if [ "$1" = "--continue" ] || [ -e "$dir/finish" ]; then
  : > "out/$name.webm"; rm -f "out/$name.webm.part" "out/$name.webm.ytdl"; exit 0
fi
printf '{"status": "downloading", "downloaded_bytes": 500, "total_bytes": 1000, "speed": 2048.5, "eta": 3}\n'
: > "out/$name.webm.part"; : > "out/$name.webm.ytdl"
sleep 600 & echo $! > "$dir/helper.$name"
wait
)SH";

// Adds helpers for the resumable fake: its per-run argument lines, its partial files, and waiting
// for a given state.
class PausingBoard : public JobBoardTest {
 protected:
  // One line per run of the fake for that name; the list is empty when it never ran.
  std::vector<std::string> runs_of(const std::string& name) {
    std::vector<std::string> lines;
    std::ifstream in(root_ / ("args." + name));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // True only when both partial files exist; has_no_partials demands that both are gone, so the
  // two are not opposites.
  bool has_partials(const std::string& name) {
    return fs::exists(work_ / "out" / (name + ".webm.part")) && fs::exists(work_ / "out" / (name + ".webm.ytdl"));
  }
  bool has_no_partials(const std::string& name) {
    return !fs::exists(work_ / "out" / (name + ".webm.part")) && !fs::exists(work_ / "out" / (name + ".webm.ytdl"));
  }
  /// Waits until the job is in `state` and returns it.
  JobRecord reaches(std::int64_t id, JobState state) {
    // Polls with fresh records and returns the first in the wanted state.
    std::optional<JobRecord> record;
    if (eventually([&] { return (record = get(id)) && record->state == state; })) return *record;
    ADD_FAILURE() << "job " << id << " never became " << job_state_name(state) << ", it is "
                  << (record ? job_state_name(record->state) : "gone");
    // On a timeout the last record seen, or a default one, is returned, and the failure names the
    // state it was in.
    return record.value_or(JobRecord{});
  }
  // pause and resume return the command result with the board's record; resume runs on the
  // fixture's executor.
  std::pair<JobCommand, std::optional<JobRecord>> pause(std::int64_t id) {
    return command([&](auto done) { board_->pause(id, done); });
  }
  std::pair<JobCommand, std::optional<JobRecord>> resume(std::int64_t id) {
    return command([&](auto done) { board_->resume(id, executor(), done); });
  }
  // Blocks for remove's answer.
  JobCommand remove(std::int64_t id) {
    return ask<JobCommand>([&](auto done) { board_->remove(id, done); });
  }
  /// A started job whose helper runs.
  JobRecord started(const std::string& name) {
    // The mp3 preset shows up later as -x --audio-format mp3 in the runs' arguments.
    const JobRecord job = submit("https://v.test/" + name, "mp3");
    // The helper file appears only after the fake has printed progress and written its partials,
    // so the job is mid-download here.
    EXPECT_GT(pid_written_to(root_ / ("helper." + name)), 0) << name << " never got past its start";
    return job;
  }
};

TEST_F(PausingBoard, PauseStopsARunningJobsGroupKeepsItsFilesAndResumeContinuesTheSameJob) {
  // Without the finish file, each first run stops mid-download and waits.
  fake_ytdlp(kResumableYtdlp);
  const JobRecord job = started("clip");
  const pid_t ytdlp = pid_written_to(root_ / "yt-dlp.pid");
  const pid_t helper = pid_written_to(root_ / "helper.clip");

  // Pause answers done; the group is stopped while reaches polls.
  const auto [paused_now, answer] = pause(job.id);
  EXPECT_EQ(paused_now, JobCommand::done);
  const JobRecord paused = reaches(job.id, JobState::paused);
  EXPECT_TRUE(group_gone(ytdlp));
  EXPECT_FALSE(process_running(helper));
  EXPECT_TRUE(has_partials("clip")) << "a pause keeps what was downloaded";
  // runs counts yt-dlp runs: one so far.
  EXPECT_EQ(paused.runs, 1);
  // What it kept is told in bytes; nothing moves while it is paused.
  ASSERT_EQ(paused.tasks.size(), 1u);
  // The 500 and 1000 bytes from the last progress line stay after the pause.
  EXPECT_EQ(paused.tasks[0].downloaded_bytes, 500);
  EXPECT_EQ(paused.tasks[0].total_bytes, 1000);
  // Speed and eta describe a running download, so they are cleared.
  EXPECT_EQ(paused.tasks[0].speed, std::nullopt);
  EXPECT_EQ(paused.tasks[0].eta, std::nullopt);
  EXPECT_EQ(paused.reason, "Paused");
  // A pause fills the end fields of the run that stopped.
  EXPECT_TRUE(paused.ended_at);
  // The format the first run chose, from the info line, is kept for resuming.
  EXPECT_EQ(paused.format_id, "22");
  EXPECT_EQ(pause(job.id).first, JobCommand::conflict) << "already paused";
  EXPECT_EQ(retry(job.id).first, JobCommand::conflict) << "a paused job is resumed, not retried";

  // Resume keeps the same job id and clears the fields of the run that ended.
  const auto [resumed_now, queued] = resume(job.id);
  EXPECT_EQ(resumed_now, JobCommand::done);
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->id, job.id);
  EXPECT_TRUE(queued->state == JobState::queued || queued->state == JobState::running);
  EXPECT_EQ(queued->ended_at, std::nullopt) << "the end fields describe a run that has not ended";
  EXPECT_EQ(queued->reason, std::nullopt);
  EXPECT_EQ(queued->exit_code, std::nullopt);

  // The second run starts with --continue, and the fake then finishes at once.
  const JobRecord done = ended(job.id);
  EXPECT_EQ(done.state, JobState::succeeded);
  // runs goes up to 2 while started_at keeps the first start.
  EXPECT_EQ(done.runs, 2);
  EXPECT_EQ(done.started_at, paused.started_at) << "startedAt stays the first start";
  EXPECT_TRUE(fs::exists(work_ / "out/clip.webm"));
  const auto runs = runs_of("clip");
  ASSERT_EQ(runs.size(), 2u);
  // A first run starts with --force-over; a resumed one starts with --continue only and reuses the
  // preset and format 22.
  EXPECT_EQ(runs[0].rfind("--force-over ", 0), 0u) << runs[0];
  EXPECT_EQ(runs[1].rfind("--continue ", 0), 0u) << runs[1];
  EXPECT_EQ(runs[1].find("--force-over"), std::string::npos) << runs[1];
  EXPECT_NE(runs[1].find(" -x --audio-format mp3 -f 22 --output "), std::string::npos) << runs[1];
  const auto log = ask<std::optional<std::string>>([&](auto d) { board_->log(job.id, d); });
  ASSERT_TRUE(log);
  const auto first = log->find("Downloading: https://v.test/clip");
  ASSERT_NE(first, std::string::npos) << *log;
  // Both runs wrote a Downloading line into the same job log.
  EXPECT_NE(log->find("Downloading: https://v.test/clip", first + 1), std::string::npos) << "both runs: " << *log;
  // The live table holds the new run's video, not the paused run's as well,
  // which a page would show outside its job.
  ASSERT_EQ(paused.tasks.size(), 1u);
  ASSERT_EQ(done.tasks.size(), 1u);
  EXPECT_NE(done.tasks[0].id, paused.tasks[0].id);
  // flush comes from the fixture; its last table must hold only the new run's task, not the paused
  // one's.
  const auto tables = flush();
  ASSERT_FALSE(tables.empty());
  EXPECT_FALSE(tables.back().contains(paused.tasks[0].id)) << "the paused run's video is still in the table";
  EXPECT_TRUE(tables.back().contains(done.tasks[0].id));
  EXPECT_EQ(resume(job.id).first, JobCommand::conflict) << "a finished job does not resume";
  EXPECT_EQ(pause(job.id).first, JobCommand::conflict) << "nor pause";
  EXPECT_EQ(pause(987654).first, JobCommand::not_found);
  EXPECT_EQ(resume(987654).first, JobCommand::not_found);
}

TEST_F(PausingBoard, APausedQueuedJobNeverStartsAndOnlyItsStatesPauseOrResume) {
  // Prefixes the resumable fake with a wait for go, so the first job holds the single slot.
  fake_ytdlp(std::string("while [ ! -e \"$(dirname \"$0\")/../go\" ]; do sleep 0.05; done\n") + kResumableYtdlp);
  // With finish present, every run of the resumable fake completes at once.
  std::ofstream(root_ / "finish");
  ask<JobSettings>([&](auto d) { board_->change_settings(JobSettingsChange{.max_parallel_jobs = 1}, d); });
  const JobRecord running = submit("https://v.test/first");
  const JobRecord waiting = submit("https://v.test/second");
  // Neither a running nor a queued job can be resumed.
  ASSERT_EQ(get(waiting.id)->state, JobState::queued);
  EXPECT_EQ(resume(running.id).first, JobCommand::conflict) << "running";
  EXPECT_EQ(resume(waiting.id).first, JobCommand::conflict) << "queued";

  // A queued job can be paused; it leaves the queue without running.
  const auto [result, paused] = pause(waiting.id);
  EXPECT_EQ(result, JobCommand::done);
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->state, JobState::paused);
  // The running job still cannot be removed.
  EXPECT_EQ(remove(running.id), JobCommand::conflict);
  // A cancelled job does not resume.
  const JobRecord cancelled = submit("https://v.test/third");
  // Cancelling a queued job ends it at once; a cancelled job then refuses resume.
  EXPECT_EQ(command([&](auto d) { board_->cancel(cancelled.id, d); }).first, JobCommand::done);
  EXPECT_EQ(get(cancelled.id)->state, JobState::cancelled);
  EXPECT_EQ(resume(cancelled.id).first, JobCommand::conflict);

  // Releases the first job; after it, the paused job must not take the free slot.
  std::ofstream(root_ / "go");
  EXPECT_EQ(ended(running.id).state, JobState::succeeded);
  // Idle means nothing is running or queued; only then is the check that the paused job never
  // started meaningful.
  const auto idle = [&] {
    const auto [r, q] = ask<std::pair<std::size_t, std::size_t>>(
        [&](auto done) { board_->unfinished_count([done](std::size_t a, std::size_t b) { done({a, b}); }); });
    return r + q == 0;
  };
  ASSERT_TRUE(eventually(idle));
  EXPECT_EQ(get(waiting.id)->state, JobState::paused);
  EXPECT_TRUE(runs_of("second").empty()) << "a paused queued job never started yt-dlp";
  // runs stays 0 because yt-dlp never ran for this job.
  EXPECT_EQ(get(waiting.id)->runs, 0);

  // Its first run is a first run: it never wrote anything to continue.
  EXPECT_EQ(resume(waiting.id).first, JobCommand::done);
  // Resume queues it again; its only run is a first run.
  EXPECT_EQ(ended(waiting.id).state, JobState::succeeded);
  const auto runs = runs_of("second");
  ASSERT_EQ(runs.size(), 1u);
  // A first run with no earlier run gets --force-over, not --continue.
  EXPECT_EQ(runs[0].rfind("--force-over ", 0), 0u) << runs[0];
  EXPECT_TRUE(runs_of("third").empty());
}

// Removing a paused job must not take the partial files of another job that
// downloads the same video right now (a new job for the same link).
TEST_F(PausingBoard, RemovingAPausedJobLeavesAnotherRunningJobsFilesOfTheSameVideo) {
  // The old and the new job share the name clip and so the same partial files.
  fake_ytdlp(kResumableYtdlp);
  const JobRecord old_job = started("clip");
  EXPECT_EQ(pause(old_job.id).first, JobCommand::done);
  reaches(old_job.id, JobState::paused);
  // Removes the old helper file so that started waits for the new job's own helper.
  fs::remove(root_ / "helper.clip");
  // The new job's run writes the same clip partials afresh.
  const JobRecord new_job = started("clip");
  ASSERT_TRUE(has_partials("clip"));
  // The board has learnt where the new job's video goes once it shows the video.
  ASSERT_TRUE(eventually([&] { return get(new_job.id)->tasks.size() == 1; }));

  // Removing the paused old job must leave partials that the running new job now owns.
  EXPECT_EQ(remove(old_job.id), JobCommand::done);
  EXPECT_TRUE(has_partials("clip")) << "the running job's files were removed";
  EXPECT_EQ(get(new_job.id)->state, JobState::running);
}

// Five jobs start mid-download; three are paused and two are still running when the window closes,
// and each gets a finished .mp4 of the same title.
TEST_F(PausingBoard, PausedJobsOutliveARestartAndTheirFilesGoOnlyWhenNothingCanResumeThem) {
  fake_ytdlp(kResumableYtdlp);
  const JobRecord cancel_me = started("cancelme");
  const JobRecord remove_me = started("removeme");
  const JobRecord resume_me = started("resumeme");
  const JobRecord forget_me = started("forgetme");
  const JobRecord go_on = started("goon");
  // cancel_me, remove_me and go_on are paused; resume_me and forget_me keep running until
  // close_now.
  for (const auto& job : {cancel_me, remove_me, go_on}) {
    EXPECT_EQ(pause(job.id).first, JobCommand::done);
    reaches(job.id, JobState::paused);
  }
  for (const auto* name : {"cancelme", "removeme", "resumeme", "forgetme", "goon"}) {
    ASSERT_TRUE(has_partials(name)) << name;
    // A finished file of the same title, which no cleanup may take.
    std::ofstream(work_ / "out" / (std::string(name) + ".mp4"));  // a finished file of the same title
  }

  const auto threads = board_->job_threads();
  board_->close_now();  // the window closes with two jobs running and two paused
  EXPECT_TRUE(threads->wait_idle(60s));
  board_.reset();
  // ended_shown = 0 hides every ended job from the list, so the frame below can show only jobs
  // that are not ended.
  board_ = start_board([](JobBoard::Settings& s) { s.ended_shown = 0; });
  // Paused jobs stay paused across the restart with their one run.
  for (const auto& job : {cancel_me, remove_me, go_on}) {
    const auto record = get(job.id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, JobState::paused);
    EXPECT_EQ(record->runs, 1);
  }
  // The jobs that were running at close become interrupted.
  for (const auto& job : {resume_me, forget_me}) EXPECT_EQ(get(job.id)->state, JobState::interrupted);

  // The list shows paused jobs always, even with no ended job shown.
  auto recorder = std::make_shared<FrameRecorder>();
  // The first frame after watching is the list as it stands.
  board_->watch(Address<JobsFrame>(executor(), recorder));
  ASSERT_TRUE(eventually([&] { return !recorder->frames().empty(); }));
  const auto frame = boost::json::parse(recorder->frames().front());
  std::set<std::int64_t> listed;
  for (const auto& job : frame.at("jobs").as_array()) listed.insert(job.at("id").as_int64());
  // Interrupted jobs count as ended and are hidden; the paused ones still show.
  EXPECT_EQ(listed, (std::set<std::int64_t>{cancel_me.id, remove_me.id, go_on.id}));
  // A paused job is resumed, not retried, even after a restart.
  EXPECT_EQ(retry(cancel_me.id).first, JobCommand::conflict);

  // Cancelling a paused job removes its partials, since nothing can resume it any more.
  EXPECT_EQ(command([&](auto d) { board_->cancel(cancel_me.id, d); }).first, JobCommand::done);
  EXPECT_EQ(get(cancel_me.id)->state, JobState::cancelled);
  EXPECT_TRUE(has_no_partials("cancelme"));
  EXPECT_EQ(remove(remove_me.id), JobCommand::done);
  EXPECT_EQ(get(remove_me.id), std::nullopt);
  EXPECT_TRUE(has_no_partials("removeme"));
  // An interrupted job can be removed, and its partials go with it.
  EXPECT_EQ(remove(forget_me.id), JobCommand::done) << "interrupted";
  EXPECT_TRUE(has_no_partials("forgetme"));
  // resume_me is interrupted too, but it was not removed, so its partials stay.
  EXPECT_TRUE(has_partials("resumeme")) << "another job's files stay";
  for (const auto* name : {"cancelme", "removeme", "forgetme", "resumeme"})
    EXPECT_TRUE(fs::exists(work_ / "out" / (std::string(name) + ".mp4"))) << "finished files stay: " << name;

  // A paused and an interrupted job resume as themselves, from their files,
  // with the format their first run chose.
  for (const auto& [job, name] : {std::pair{go_on, "goon"}, std::pair{resume_me, "resumeme"}}) {
    // go_on is paused and resume_me is interrupted; both resume as themselves with --continue and
    // the first run's format.
    EXPECT_EQ(resume(job.id).first, JobCommand::done) << name;
    const JobRecord done = ended(job.id);
    EXPECT_EQ(done.state, JobState::succeeded) << name;
    EXPECT_EQ(done.runs, 2) << name;
    const auto runs = runs_of(name);
    ASSERT_EQ(runs.size(), 2u) << name;
    EXPECT_EQ(runs[1].rfind("--continue ", 0), 0u) << runs[1];
    EXPECT_NE(runs[1].find(" -f 22 --output "), std::string::npos) << runs[1];
    EXPECT_TRUE(fs::exists(work_ / "out" / (std::string(name) + ".webm"))) << name;
  }
}


// A fake whose first run fails with `first_error` and whose later runs
// succeed; each run's arguments are kept, one line a run.
constexpr const char* kFailsOnce = R"SH(dir="$(dirname "$0")/.."
echo "$@" >> "$dir/args"
n=$(cat "$dir/runs" 2>/dev/null || echo 0); n=$((n + 1)); echo $n > "$dir/runs"
if [ $n -eq 1 ]; then echo "ERROR: $FIRST_ERROR" >&2; exit 1; fi
)SH";

// A failure that passes (a site's 503) resumes the same job by itself after
// the first wait, with the partial files kept; one that does not (a sign-in)
// never does.
TEST_F(JobBoardTest, AutomaticRetryResumesAfterAPassingFailureOnly) {
  // A 20 ms first delay makes the automatic retry come quickly.
  board_.reset();
  board_ = start_board([](JobBoard::Settings& s) { s.retry_delays = {std::chrono::milliseconds(20)}; });
  auto recorder = std::make_shared<FrameRecorder>();
  board_->watch(Address<JobsFrame>(executor(), recorder));
  // Allows up to two automatic retries.
  ask<JobSettings>([&](auto d) { board_->change_settings(JobSettingsChange{.auto_retry = 2}, d); });
  fake_ytdlp(kFailsOnce);

  ::setenv("FIRST_ERROR", "unable to download video data: HTTP Error 503: Service Unavailable", 1);
  // A 503 error counts as passing, so the job is queued again by itself after the delay.
  const JobRecord passing = submit("https://v.test/503");
  const JobRecord done = ended(passing.id);
  EXPECT_EQ(done.state, JobState::succeeded);
  // Two runs, and the wait's retry_at is cleared once the job has ended.
  EXPECT_EQ(done.runs, 2);
  EXPECT_EQ(done.retry_at, std::nullopt);
  // The fake appended one argument line per run: the first is a first run, the second a
  // resumption.
  std::ifstream args(root_ / "args");
  std::string first, second;
  std::getline(args, first);
  std::getline(args, second);
  EXPECT_TRUE(first.starts_with("--force-over ")) << first;
  EXPECT_TRUE(second.starts_with("--continue ")) << second;
  // While it waited, the list showed it queued with the time it would resume.
  const auto frames = recorder->frames();
  // Some frame showed the job queued after one run, with a retryAt value.
  EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const std::string& f) {
    return f.find(R"("state":"queued")") != std::string::npos && f.find(R"("runs":1,"retryAt":"20)") != std::string::npos;
  }));

  // Resets the fake's run counter, so the next job's first run fails again.
  fs::remove(root_ / "runs");
  ::setenv("FIRST_ERROR", "[vimeo] 1: This video is only available for registered users", 1);
  // An error that needs a sign-in is lasting: the job fails after its single run, with a sign-in
  // hint.
  const JobRecord lasting = ended(submit("https://v.test/sign-in").id);
  EXPECT_EQ(lasting.state, JobState::failed);
  ASSERT_TRUE(lasting.hint);
  EXPECT_EQ(lasting.hint->kind, "sign-in");
  EXPECT_EQ(lasting.runs, 1);
  ::unsetenv("FIRST_ERROR");
}

// While a job waits to resume by itself, it is queued: a pause ends the
// wait for good, and removing it is refused as for any queued job.
TEST_F(JobBoardTest, APauseEndsTheWaitForAnAutomaticRetry) {
  // A ten-minute delay keeps the job waiting for its retry through the rest of the test.
  board_.reset();
  board_ = start_board([](JobBoard::Settings& s) { s.retry_delays = {std::chrono::minutes(10)}; });
  ask<JobSettings>([&](auto d) { board_->change_settings(JobSettingsChange{.auto_retry = 3}, d); });
  fake_ytdlp(kFailsOnce);
  ::setenv("FIRST_ERROR", "unable to download video data: <urlopen error [Errno 104] Connection reset by peer>", 1);
  // A reset connection counts as passing, so the job waits to retry rather than failing.
  const JobRecord job = submit("https://v.test/reset");
  std::optional<JobRecord> waiting;
  // Waits until the record carries a retry time.
  ASSERT_TRUE(eventually([&] { return (waiting = get(job.id)) && waiting->retry_at; }));
  EXPECT_EQ(waiting->state, JobState::queued);
  EXPECT_EQ(waiting->runs, 1);
  // While waiting, the job is queued with no reason, as if it had never ended.
  EXPECT_EQ(waiting->reason, std::nullopt);
  // It is queued, so remove is refused.
  EXPECT_EQ(ask<JobCommand>([&](auto d) { board_->remove(job.id, d); }), JobCommand::conflict);

  // Pause ends the wait: the job is paused, retry_at is cleared, and no further run happens.
  const auto [result, paused] = command([&](auto d) { board_->pause(job.id, d); });
  EXPECT_EQ(result, JobCommand::done);
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->state, JobState::paused);
  EXPECT_EQ(paused->retry_at, std::nullopt);
  EXPECT_EQ(get(job.id)->runs, 1);
  ::unsetenv("FIRST_ERROR");
}

// The file-name choice reaches yt-dlp as the output template of the job's
// runs; without one it is exactly the long-standing template.
TEST_F(PausingBoard, TheFileNameChoiceIsTheJobsOutputTemplate) {
  // The finish file makes each run complete at once, so every case finishes after one run.
  fake_ytdlp(kResumableYtdlp);
  std::ofstream(root_ / "finish").flush();
  // Each choice and the text expected in that run's arguments; the trailing "-- " checks that the
  // template comes just before the separator.
  const struct {
    std::optional<std::string> choice;
    std::string output;
  } cases[] = {
      {std::nullopt, "--output ./out/%(title)s.%(ext)s -- "},
      {"title", "--output ./out/%(title)s.%(ext)s -- "},
      {"title-id", "--output ./out/%(title)s [%(id)s].%(ext)s -- "},
      {"uploader-title", "--output ./out/%(uploader)s - %(title)s.%(ext)s -- "},
      {"index-title", "--output ./out/%(playlist_index)s - %(title)s.%(ext)s -- "},
  };
  // Each case gets its own URL name, and so its own argument file.
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "named" + std::to_string(n++);
    DownloadOptions options;
    options.file_names = c.choice;
    // Only file_names differs from the default options.
    const JobRecord job = submit("https://v.test/" + name, std::nullopt, options);
    EXPECT_EQ(reaches(job.id, JobState::succeeded).state, JobState::succeeded);
    const auto runs = runs_of(name);
    ASSERT_EQ(runs.size(), 1u) << name;
    // No choice gives the same template as the title choice.
    EXPECT_NE(runs[0].find(c.output), std::string::npos) << c.choice.value_or("none") << ": " << runs[0];
  }
}

// "Clear finished" forgets only ended jobs: a running or paused one, or an
// unknown id, is skipped; a failed job's partial files go with it, a
// finished job's file stays.
TEST_F(PausingBoard, ForgetRemovesOnlyTheEndedJobsNamed) {
  // Builds one job in each state: running, paused, failed with partials left, and succeeded.
  fake_ytdlp(kResumableYtdlp);
  // The first two runs wait mid-download, because finish does not exist yet.
  const JobRecord running = started("running");
  const JobRecord paused = started("paused");
  EXPECT_EQ(pause(paused.id).first, JobCommand::done);
  reaches(paused.id, JobState::paused);
  const JobRecord failed = started("failed");
  ::kill(pid_written_to(root_ / "yt-dlp.pid"), SIGKILL);  // yt-dlp dies, its partials left
  // yt-dlp.pid holds the latest run, the failed job's; killing it ends the job failed with its
  // partials left.
  reaches(failed.id, JobState::failed);
  ASSERT_TRUE(has_partials("failed"));
  // From here each run completes, so done succeeds at once.
  std::ofstream(root_ / "finish").flush();
  const JobRecord done = submit("https://v.test/done");
  reaches(done.id, JobState::succeeded);

  // Mixes ended ids, live ids and one that does not exist; the answer lists only the ids actually
  // forgotten.
  const auto forgotten = ask<std::vector<std::int64_t>>(
      [&](auto d) { board_->forget({done.id, running.id, 999, failed.id, paused.id}, d); });
  // Only the two ended jobs are forgotten, in the order they were given.
  EXPECT_EQ(forgotten, (std::vector<std::int64_t>{done.id, failed.id}));
  EXPECT_FALSE(get(done.id));
  EXPECT_FALSE(get(failed.id));
  EXPECT_EQ(get(running.id)->state, JobState::running);
  EXPECT_EQ(get(paused.id)->state, JobState::paused);
  EXPECT_TRUE(has_no_partials("failed"));
  EXPECT_TRUE(has_partials("paused"));
  EXPECT_TRUE(fs::exists(work_ / "out/done.webm"));
  const auto listed = ask<std::vector<JobRecord>>([&](auto d) { board_->list(10, std::nullopt, d); });
  // The running and paused jobs are all that remains in the list.
  EXPECT_EQ(listed.size(), 2u);
}

}  // namespace
}  // namespace velmar::testing_job
