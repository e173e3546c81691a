#pragma once
// Job control. Every download, from /download or from the job routes, is a
// job here: the board keeps the queue and the parallel limit, starts each
// job on a thread of its own, stops a job's process group when asked, and
// writes every change to the journal. It runs on a thread of its own, the
// only one that talks to the journal; everything it is asked is answered
// through a callback on that thread.
#include "actor/address.h"
#include "actor/runtime.h"
#include "downloader/download_options.h"
#include "downloader/job_control.h"
#include "downloader/job_process.h"
#include "downloader/notifier.h"
#include "journal/job_record.h"
#include "journal/journal.h"
#include "registry/update_message.h"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace velmar {

struct RunningJob;
struct JobEndReport;

/// The job threads still running, counted so that a caller can wait until
/// none is left (tests; the program itself never waits for its jobs).
class JobThreads {
 public:
  void started();
  void ended();
  /// True once no job thread runs, false when `timeout` passed first.
  bool wait_idle(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

class JobBoard final : public JobControl, public std::enable_shared_from_this<JobBoard> {
 public:
  struct Settings {
    /// After SIGINT, yt-dlp's fragment threads and a finishing ffmpeg take
    /// seconds; then SIGTERM, then SIGKILL for a group that holds on.
    std::chrono::milliseconds interrupt_grace{10'000};
    std::chrono::milliseconds terminate_grace{3'000};
    /// Progress alone reaches the journal and the job list at most this often.
    std::chrono::milliseconds progress_interval{1'000};
    /// Ended jobs shown in the job list besides the unfinished ones.
    int ended_shown = 100;
    /// The title of the playlist a link holds (nullopt for a single video),
    /// for jobs that put a playlist in a folder of its own; blocks until it
    /// knows, or gives up with nullopt at once when `stop` is stopped.
    std::function<std::optional<std::string>(const std::string& url, const std::optional<std::string>& cookies_from,
                                             std::stop_token stop)>
        playlist_title;
    /// What the journal keeps (tests make it small).
    JournalLimits journal_limits;
    /// The waits of a job that resumes by itself after a passing failure, in
    /// turn; the last one repeats.
    std::vector<std::chrono::milliseconds> retry_delays{std::chrono::seconds(10), std::chrono::minutes(1),
                                                        std::chrono::minutes(5), std::chrono::minutes(15)};
    /// The notification of each successful job.
    std::function<std::unique_ptr<Notifier>()> notifier = [] { return std::make_unique<DesktopNotifier>(); };
  };

  /// Opens the journal in `journal_folder` and runs the board on a new thread.
  static std::shared_ptr<JobBoard> start(std::filesystem::path journal_folder,
                                         Address<VelmarUpdateMessage> registry, Settings settings);
  static std::shared_ptr<JobBoard> start(std::filesystem::path journal_folder,
                                         Address<VelmarUpdateMessage> registry) {
    return start(std::move(journal_folder), std::move(registry), Settings{});
  }

  JobBoard(Address<VelmarUpdateMessage> registry, Settings settings);
  ~JobBoard();
  JobBoard(const JobBoard&) = delete;
  JobBoard& operator=(const JobBoard&) = delete;

  /// Records the job (durably, before `done` runs), then starts or queues it.
  void submit(JobSubmission submission, std::function<void(JobRecorded)> done) override;
  void get(std::int64_t id, std::function<void(std::optional<JobRecord>)> done) override;
  /// Newest first; `before` pages back.
  void list(int limit, std::optional<std::int64_t> before, std::function<void(std::vector<JobRecord>)> done) override;
  void log(std::int64_t id, std::function<void(std::optional<std::string>)> done) override;
  /// Stops a queued, running or paused job; conflict once it has ended.
  void cancel(std::int64_t id, std::function<void(JobCommand, std::optional<JobRecord>)> done) override;
  /// Pauses a queued or running job; conflict in any other state.
  void pause(std::int64_t id, std::function<void(JobCommand, std::optional<JobRecord>)> done) override;
  /// Queues a paused, interrupted or failed job again; conflict in any other state.
  void resume(std::int64_t id, RuntimeHandle reporter,
              std::function<void(JobCommand, std::optional<JobRecord>)> done) override;
  /// A new job like an ended one; conflict while it is queued or running.
  void retry(std::int64_t id, RuntimeHandle reporter,
             std::function<void(JobCommand, std::optional<JobRecord>, std::string)> done) override;
  /// Forgets an ended or paused job (the partial files of one that could
  /// resume go); conflict while it is queued or running.
  void remove(std::int64_t id, std::function<void(JobCommand)> done) override;
  void forget(std::vector<std::int64_t> ids, std::function<void(std::vector<std::int64_t>)> done) override;
  void settings(std::function<void(JobSettings)> done) override;
  void change_settings(JobSettingsChange change, std::function<void(JobSettings)> done) override;

  /// `watcher` gets the current job list at once and every later one.
  void watch(Address<JobsFrame> watcher) override;

  /// The program is ending now: every job's process group is killed, no job
  /// starts a process after this returns, and the unfinished jobs are
  /// written as interrupted. Waits at most about a second for the writing.
  void close_now();

  /// The count of this board's job threads, which outlives the board.
  std::shared_ptr<JobThreads> job_threads() const { return threads_; }

  /// Jobs queued or running (for tests).
  void unfinished_count(std::function<void(std::size_t running, std::size_t queued)> done);

 private:
  struct LiveJob {
    JobRecord record;
    DownloadOptions options;
    RuntimeHandle reporter;
    std::shared_ptr<RunningJob> run;  // once started
    std::unique_ptr<boost::asio::steady_timer> escalation;
    std::chrono::steady_clock::time_point tasks_written{};
    bool tasks_unwritten = false;
    bool pausing = false;  // its run was asked to stop for a pause
    int videos_this_run = 0;
    std::vector<PartialStem> partials;  // of every run so far
    int auto_retries = 0;  // resumes by itself since the user last started it
    std::unique_ptr<boost::asio::steady_timer> retry_timer;  // while it waits to resume by itself
  };

  void open_journal(const std::filesystem::path& folder);
  template <class Fn>
  void on_board(Fn&& fn);
  std::int64_t now_ms() const;

  void refuse(std::int64_t id, const std::function<void(JobCommand, std::optional<JobRecord>)>& done);
  JobRecorded create(JobSubmission submission);
  void watch_process(const std::shared_ptr<JobProcess>& process);
  void start_queued();
  void start_job(LiveJob& job);
  void escalate(std::int64_t id, int step);
  void escalate_soon(LiveJob& job);
  void on_tasks(std::int64_t id);
  void on_video(std::int64_t id, std::optional<PartialStem> partial, std::optional<std::string> format_id);
  LiveJob& make_live(JobRecord record, RuntimeHandle reporter);
  void forget_partials(LiveJob& job);
  std::vector<PartialStem> unclaimed(std::vector<PartialStem> stems, std::int64_t id) const;
  void on_ended(std::int64_t id, JobEndReport report);
  void wait_to_retry(LiveJob& job, std::chrono::milliseconds delay);
  void retry_now(std::int64_t id);
  static void stop_waiting(LiveJob& job);
  void end_job(LiveJob& job, std::string_view log);
  JobRecord shown(const JobRecord& record) const;
  std::size_t running() const;
  void write_tasks(LiveJob& job);
  void sweep_soon();
  void sweep();
  /// Forgets one job that is not on the board (files as `remove` says); false when unknown.
  bool forget_ended(std::int64_t id);
  /// After removals: the shown ended jobs without `removed`, refilled from the journal.
  void refill_ended(const std::vector<std::int64_t>& removed);
  void publish_soon();
  void publish();

  Address<VelmarUpdateMessage> registry_;
  Settings settings_;
  std::shared_ptr<Runtime> runtime_;
  std::thread thread_;
  std::shared_ptr<JobThreads> threads_ = std::make_shared<JobThreads>();

  // On the board's thread only.
  std::unique_ptr<Journal> journal_;
  JobSettings job_settings_;
  std::map<std::int64_t, LiveJob> live_;
  std::deque<std::int64_t> queue_;
  std::deque<JobRecord> ended_;  // the newest ended jobs, newest first
  std::set<std::int64_t> started_this_run_;
  std::map<std::int64_t, std::string> root_tasks_;  // jobs of this run: their own task's id
  std::vector<Address<JobsFrame>> watchers_;
  std::shared_ptr<const std::string> frame_;
  bool publish_scheduled_ = false;
  std::unique_ptr<boost::asio::steady_timer> progress_timer_;
  std::unique_ptr<boost::asio::steady_timer> sweep_timer_;
  bool sweep_scheduled_ = false;

  // Any thread: what close_now must reach even when the board's thread is
  // busy. `closing_` changes under the mutex, so a process is either in the
  // list close_now walks or learns of the closing as it is registered.
  std::atomic<bool> closing_{false};
  std::mutex processes_mutex_;
  std::vector<std::weak_ptr<JobProcess>> processes_;
};

}  // namespace velmar
