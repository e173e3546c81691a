#include "downloader/job_board.h"

#include "downloader/error_hint.h"
#include "downloader/job.h"
#include "downloader/job_outcome.h"
#include "downloader/job_tasks.h"
#include "downloader/partial_files.h"
#include "downloader/playlist_folder.h"
#include "journal/job_json.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/json/parse.hpp>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <system_error>
#include <utility>

namespace velmar {

namespace {

// A job's log in memory and in the journal: its newest part.
constexpr std::size_t kLogLimit = 1024 * 1024;

using Clock = std::chrono::steady_clock;

}  // namespace

/// What the board and a job's thread share while the job runs.
struct RunningJob {
  std::shared_ptr<JobProcess> process = std::make_shared<JobProcess>();

  std::mutex mutex;  // guards what follows up to the job thread's own part
  std::string root_id;
  JobTaskMirror mirror;
  bool tasks_posted = false;  // the board has been told and has not looked yet
  bool tasks_changed = false;  // changes the board has not taken yet (told or not)
  Clock::time_point last_post{};
  std::string log;

  // The job's thread only: the files each video (of every run) would leave behind.
  std::vector<PartialStem> partial_stems;
  // Set by the board before it stops the run for a pause: its files stay.
  std::atomic<bool> pausing{false};

  void append_log(std::string_view text) {
    std::lock_guard lock(mutex);
    log.append(text);
    // Trimmed in halves so that a chatty yt-dlp costs no copy per line.
    if (log.size() > 2 * kLogLimit) log.erase(0, log.size() - kLogLimit);
  }
  std::string log_copy() {
    std::lock_guard lock(mutex);
    return log.size() > kLogLimit ? log.substr(log.size() - kLogLimit) : log;
  }
};

/// How a job's thread ended, carried to the board's thread: decided on the
/// job's thread, so that the board never reads a child's output.
struct JobEndReport {
  JobOutcome outcome;
};

namespace {

// The partial files a cancelled job's videos left in their folders; a
// retry starts them over anyway, and nothing else is touched.
void remove_partial_files(const std::vector<PartialStem>& stems) {
  std::error_code ec;
  for (const auto& [folder, stem] : stems) {
    for (auto it = std::filesystem::directory_iterator(std::filesystem::path(folder), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec) || ec) continue;
      if (is_partial_file_of(stem, it->path().filename().native())) std::filesystem::remove(it->path(), ec);
    }
    ec.clear();
  }
}

// "./out/Title.webm" → ("./out", "Title"): where a video's partial files go.
std::optional<PartialStem> partial_location(const boost::json::object& info) {
  auto stem = partial_stem(info);
  if (!stem) return std::nullopt;
  std::string folder = "./out";
  for (const char* key : {"_filename", "filename"}) {
    const auto* value = info.if_contains(key);
    if (value && value->is_string()) {
      const std::filesystem::path predicted(std::string(value->get_string()));
      if (predicted.has_parent_path()) folder = predicted.parent_path().string();
      break;
    }
  }
  return PartialStem{std::move(folder), std::move(*stem)};
}

// Options were checked when the job was made; one the program no longer
// knows (a newer journal) is dropped rather than failing the job.
DownloadOptions stored_options(const std::string& text) {
  boost::system::error_code ec;
  const auto options = boost::json::parse(text, ec);
  if (!ec) {
    auto read = read_download_options(options);
    if (auto* ok = std::get_if<DownloadOptions>(&read)) return std::move(*ok);
  }
  return {};
}

}  // namespace

void JobThreads::started() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void JobThreads::ended() {
  std::lock_guard lock(mutex_);
  if (--running_ == 0) idle_.notify_all();
}

bool JobThreads::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

JobBoard::JobBoard(Address<VelmarUpdateMessage> registry, Settings settings)
    : registry_(std::move(registry)), settings_(std::move(settings)), runtime_(std::make_shared<Runtime>()) {}

JobBoard::~JobBoard() {
  runtime_->context().stop();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
  }
}

std::shared_ptr<JobBoard> JobBoard::start(std::filesystem::path journal_folder,
                                          Address<VelmarUpdateMessage> registry, Settings settings) {
  auto board = std::make_shared<JobBoard>(std::move(registry), std::move(settings));
  board->progress_timer_ = std::make_unique<boost::asio::steady_timer>(board->runtime_->context());
  board->sweep_timer_ = std::make_unique<boost::asio::steady_timer>(board->runtime_->context());
  board->thread_ = std::thread([runtime = board->runtime_] {
    auto work = boost::asio::make_work_guard(runtime->context());
    runtime->run("the job board");
  });
  // Queued first, so every request to the board finds the journal open.
  board->on_board([folder = std::move(journal_folder)](JobBoard& self) { self.open_journal(folder); });
  return board;
}

template <class Fn>
void JobBoard::on_board(Fn&& fn) {
  boost::asio::post(runtime_->context(), [weak = weak_from_this(), fn = std::forward<Fn>(fn)]() mutable {
    if (auto self = weak.lock()) fn(*self);
  });
}

std::int64_t JobBoard::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void JobBoard::open_journal(const std::filesystem::path& folder) {
  auto opened = Journal::open(folder, now_ms(), settings_.journal_limits);
  journal_ = std::move(opened.journal);
  job_settings_ = journal_->settings();
  // Queued and running jobs were interrupted by the opening; paused ones
  // wait for a resume, so the board keeps them with the unfinished.
  for (auto& record : journal_->unfinished()) {
    if (record.state != JobState::paused) continue;
    LiveJob& job = make_live(std::move(record), {});
    job.partials = journal_->partials(job.record.id);
  }
  for (auto& record : journal_->newest_ended(settings_.ended_shown)) ended_.push_back(std::move(record));
  publish();
}

// ---------------------------------------------------------------- requests

void JobBoard::submit(JobSubmission submission, std::function<void(JobRecorded)> done) {
  on_board([submission = std::move(submission), done = std::move(done)](JobBoard& self) mutable {
    done(self.create(std::move(submission)));
  });
}

void JobBoard::get(std::int64_t id, std::function<void(std::optional<JobRecord>)> done) {
  on_board([id, done = std::move(done)](JobBoard& self) {
    if (auto it = self.live_.find(id); it != self.live_.end()) return done(self.shown(it->second.record));
    auto record = self.journal_->get(id);
    done(record ? std::optional<JobRecord>(self.shown(*record)) : std::nullopt);
  });
}

void JobBoard::list(int limit, std::optional<std::int64_t> before,
                    std::function<void(std::vector<JobRecord>)> done) {
  on_board([limit, before, done = std::move(done)](JobBoard& self) {
    auto records = self.journal_->list(limit, before);
    // The journal lags behind a running job's tasks, and may lack a job it
    // failed to write: the board's own copy of every unfinished job wins.
    for (const auto& [id, job] : self.live_) {
      if (before && id >= *before) continue;
      auto it = std::find_if(records.begin(), records.end(), [id = id](const JobRecord& r) { return r.id == id; });
      if (it != records.end()) *it = job.record;
      else records.push_back(job.record);
    }
    std::sort(records.begin(), records.end(), [](const JobRecord& a, const JobRecord& b) { return a.id > b.id; });
    if (records.size() > static_cast<std::size_t>(limit)) records.resize(static_cast<std::size_t>(limit));
    for (auto& record : records) record = self.shown(record);
    done(std::move(records));
  });
}

void JobBoard::log(std::int64_t id, std::function<void(std::optional<std::string>)> done) {
  on_board([id, done = std::move(done)](JobBoard& self) {
    if (auto it = self.live_.find(id); it != self.live_.end() && it->second.run)
      return done(it->second.run->log_copy());
    // A queued job that never ran has none yet; a paused one its last run's.
    auto log = self.journal_->log(id);
    if (!log && self.live_.contains(id)) log = std::string();
    done(std::move(log));
  });
}

// A command on a job that is not on the board: it has ended, or there is none.
void JobBoard::refuse(std::int64_t id, const std::function<void(JobCommand, std::optional<JobRecord>)>& done) {
  auto record = journal_->get(id);
  done(record ? JobCommand::conflict : JobCommand::not_found,
       record ? std::optional<JobRecord>(shown(*record)) : std::nullopt);
}

void JobBoard::cancel(std::int64_t id, std::function<void(JobCommand, std::optional<JobRecord>)> done) {
  on_board([id, done = std::move(done)](JobBoard& self) {
    auto it = self.live_.find(id);
    if (it == self.live_.end()) return self.refuse(id, done);
    LiveJob& job = it->second;
    if (!job.run) {
      // Queued or paused: nothing runs, so it ends here and now; what a
      // paused job left on disk can never be resumed.
      std::erase(self.queue_, id);
      stop_waiting(job);
      const bool paused = job.record.state == JobState::paused;
      if (paused) self.forget_partials(job);
      job.record.state = JobState::cancelled;
      job.record.reason = std::string(kCancelledReason);
      job.record.hint.reset();
      job.record.ended_at = self.now_ms();
      JobRecord ended = self.shown(job.record);
      self.end_job(job, paused ? self.journal_->log(id).value_or("") : std::string());
      return done(JobCommand::done, std::move(ended));
    }
    // A cancel overrides a pause on its way: the run's files go after all.
    job.run->pausing = false;
    // yt-dlp has ended already: its end decides, and the board learns it next.
    if (!job.run->process->request_cancel()) {
      job.run->pausing = job.pausing;
      return done(JobCommand::conflict, self.shown(job.record));
    }
    job.pausing = false;
    self.escalate_soon(job);
    done(JobCommand::done, self.shown(job.record));
  });
}

void JobBoard::pause(std::int64_t id, std::function<void(JobCommand, std::optional<JobRecord>)> done) {
  on_board([id, done = std::move(done)](JobBoard& self) {
    auto it = self.live_.find(id);
    if (it == self.live_.end()) return self.refuse(id, done);
    if (it->second.record.state == JobState::paused) return done(JobCommand::conflict, self.shown(it->second.record));
    LiveJob& job = it->second;
    if (!job.run) {
      // Queued, or waiting to resume by itself: it simply does not start.
      std::erase(self.queue_, id);
      stop_waiting(job);
      job.record.state = JobState::paused;
      self.journal_->set_state(id, JobState::paused);
      self.publish();
      return done(JobCommand::done, self.shown(job.record));
    }
    // Stopped exactly as a cancel stops it; the run's end makes it paused.
    job.run->pausing = true;
    if (!job.run->process->request_cancel()) {
      // yt-dlp has ended already: its end decides.
      job.run->pausing = false;
      return done(JobCommand::conflict, self.shown(job.record));
    }
    job.pausing = true;
    self.escalate_soon(job);
    done(JobCommand::done, self.shown(job.record));
  });
}

void JobBoard::resume(std::int64_t id, RuntimeHandle reporter,
                      std::function<void(JobCommand, std::optional<JobRecord>)> done) {
  on_board([id, reporter = std::move(reporter), done = std::move(done)](JobBoard& self) mutable {
    LiveJob* job = nullptr;
    if (auto it = self.live_.find(id); it != self.live_.end()) {
      if (it->second.record.state != JobState::paused)
        return done(JobCommand::conflict, self.shown(it->second.record));
      job = &it->second;
      job->reporter = std::move(reporter);
    } else {
      auto record = self.journal_->get(id);
      if (!record) return done(JobCommand::not_found, std::nullopt);
      if (!can_resume(record->state)) return done(JobCommand::conflict, self.shown(*record));
      std::erase_if(self.ended_, [id](const JobRecord& r) { return r.id == id; });
      job = &self.make_live(std::move(*record), std::move(reporter));
      job->partials = self.journal_->partials(id);
    }
    // The same job again: its first start and its runs stay, its last run's
    // end goes until the next run ends.
    JobRecord& record = job->record;
    job->auto_retries = 0;  // the user's resume starts the count anew
    record.state = JobState::queued;
    record.ended_at.reset();
    record.exit_code.reset();
    record.signal.reset();
    record.reason.reset();
    record.hint.reset();
    self.journal_->requeue(id);
    self.queue_.push_back(id);
    JobRecord answer = self.shown(record);
    self.start_queued();  // may start it, or end it at once when it cannot start
    self.publish();
    if (auto it = self.live_.find(id); it != self.live_.end()) answer = self.shown(it->second.record);
    done(JobCommand::done, std::move(answer));
  });
}

void JobBoard::retry(std::int64_t id, RuntimeHandle reporter,
                     std::function<void(JobCommand, std::optional<JobRecord>, std::string)> done) {
  on_board([id, reporter = std::move(reporter), done = std::move(done)](JobBoard& self) mutable {
    if (auto it = self.live_.find(id); it != self.live_.end())
      return done(JobCommand::conflict, self.shown(it->second.record), {});
    auto record = self.journal_->get(id);
    if (!record) return done(JobCommand::not_found, std::nullopt, {});
    JobSubmission again{record->url, record->preset, stored_options(record->options), id, std::move(reporter)};
    auto created = self.create(std::move(again));
    if (auto* why = std::get_if<std::string>(&created)) return done(JobCommand::not_recorded, std::nullopt, *why);
    done(JobCommand::done, std::get<JobRecord>(std::move(created)), {});
  });
}

void JobBoard::remove(std::int64_t id, std::function<void(JobCommand)> done) {
  on_board([id, done = std::move(done)](JobBoard& self) {
    if (auto it = self.live_.find(id); it != self.live_.end()) {
      if (it->second.record.state != JobState::paused) return done(JobCommand::conflict);
      remove_partial_files(self.unclaimed(it->second.partials, id));
      self.journal_->remove(id);
      self.live_.erase(it);
      self.publish();
      return done(JobCommand::done);
    }
    if (!self.forget_ended(id)) return done(JobCommand::not_found);
    self.refill_ended({id});
    done(JobCommand::done);
  });
}

void JobBoard::forget(std::vector<std::int64_t> ids, std::function<void(std::vector<std::int64_t>)> done) {
  on_board([ids = std::move(ids), done = std::move(done)](JobBoard& self) {
    std::vector<std::int64_t> forgotten;
    for (const auto id : ids) {
      if (self.live_.contains(id)) continue;  // at work, waiting or paused
      if (self.forget_ended(id)) forgotten.push_back(id);
    }
    self.refill_ended(forgotten);
    done(std::move(forgotten));
  });
}

bool JobBoard::forget_ended(std::int64_t id) {
  const auto record = journal_->get(id);
  if (!record) return false;
  // Nothing can resume its partial files once it is gone; a job that could
  // not resume has had them removed, or finished them.
  if (can_resume(record->state)) remove_partial_files(unclaimed(journal_->partials(id), id));
  journal_->remove(id);
  return true;
}

void JobBoard::refill_ended(const std::vector<std::int64_t>& removed) {
  const auto before = ended_.size();
  std::erase_if(ended_, [&](const JobRecord& r) { return std::ranges::find(removed, r.id) != removed.end(); });
  if (ended_.size() == before) return;
  // Show the next older ended jobs in their places.
  auto refill = journal_->newest_ended(settings_.ended_shown);
  ended_.assign(refill.begin(), refill.end());
  publish();
}

void JobBoard::settings(std::function<void(JobSettings)> done) {
  on_board([done = std::move(done)](JobBoard& self) { done(self.job_settings_); });
}

void JobBoard::change_settings(JobSettingsChange change, std::function<void(JobSettings)> done) {
  on_board([change, done = std::move(done)](JobBoard& self) {
    self.job_settings_ = change.applied_to(self.job_settings_);
    self.journal_->save_settings(self.job_settings_);
    self.start_queued();  // a higher limit lets waiting jobs start
    done(self.job_settings_);
  });
}

void JobBoard::watch(Address<JobsFrame> watcher) {
  on_board([watcher = std::move(watcher)](JobBoard& self) mutable {
    if (!self.frame_) self.publish();
    watcher.send(JobsFrame{self.frame_});
    self.watchers_.push_back(std::move(watcher));
  });
}

void JobBoard::unfinished_count(std::function<void(std::size_t, std::size_t)> done) {
  on_board([done = std::move(done)](JobBoard& self) { done(self.running(), self.queue_.size()); });
}

void JobBoard::close_now() {
  {
    // First the processes, from this thread: nothing may go on downloading
    // unwatched, even if the board's thread is busy with the disk. A job
    // that has not started yt-dlp yet (one waiting for its playlist's title)
    // never will.
    std::lock_guard lock(processes_mutex_);
    closing_ = true;
    for (auto& weak : processes_)
      if (auto process = weak.lock()) process->request_kill();
  }
  auto written = std::make_shared<std::promise<void>>();
  auto future = written->get_future();
  on_board([written](JobBoard& self) {
    for (auto& [id, job] : self.live_) {
      if (job.record.state == JobState::paused) continue;  // stays paused for the next run
      job.record.state = JobState::interrupted;
      job.record.reason = std::string(kInterruptedReason);
      job.record.ended_at = self.now_ms();
      if (job.run) {
        std::lock_guard lock(job.run->mutex);
        job.record.tasks = job.run->mirror.tasks();
      }
      self.journal_->finish(job.record, job.run ? job.run->log_copy() : std::string());
    }
    written->set_value();
  });
  // The next start marks whatever is left interrupted anyway; closing stays quick.
  future.wait_for(std::chrono::seconds(1));
}

// ---------------------------------------------------------------- the queue

JobRecorded JobBoard::create(JobSubmission submission) {
  JobRecord record;
  record.url = std::move(submission.url);
  record.preset = std::move(submission.preset);
  record.options = download_options_json(submission.options);
  record.state = JobState::queued;
  record.created_at = now_ms();
  record.retry_of = submission.retry_of;
  // Durable before anyone is told of the job: one the journal cannot keep is
  // refused, since its id would be handed out again after a restart.
  if (!journal_->create(record)) return "The download could not be recorded: " + journal_->last_failure() + ".";
  const std::int64_t id = record.id;
  make_live(std::move(record), std::move(submission.reporter)).options = std::move(submission.options);
  queue_.push_back(id);
  start_queued();
  publish();
  auto it = live_.find(id);
  if (it != live_.end()) return shown(it->second.record);
  auto ended = std::find_if(ended_.begin(), ended_.end(), [id](const JobRecord& r) { return r.id == id; });
  return ended != ended_.end() ? shown(*ended) : *journal_->get(id);
}

// The stems no other unfinished job uses: a new job for the same video may be
// writing those very files, or a paused one may resume them.
std::vector<PartialStem> JobBoard::unclaimed(std::vector<PartialStem> stems, std::int64_t id) const {
  std::erase_if(stems, [&](const PartialStem& stem) {
    return std::any_of(live_.begin(), live_.end(), [&](const auto& entry) {
      const auto& claimed = entry.second.partials;
      return entry.first != id && std::find(claimed.begin(), claimed.end(), stem) != claimed.end();
    });
  });
  return stems;
}

JobBoard::LiveJob& JobBoard::make_live(JobRecord record, RuntimeHandle reporter) {
  const std::int64_t id = record.id;
  LiveJob job;
  job.options = stored_options(record.options);
  job.record = std::move(record);
  job.reporter = std::move(reporter);
  return live_.insert_or_assign(id, std::move(job)).first->second;
}

void JobBoard::forget_partials(LiveJob& job) {
  remove_partial_files(unclaimed(job.partials, job.record.id));
  job.partials.clear();
  journal_->clear_partials(job.record.id);
}

void JobBoard::watch_process(const std::shared_ptr<JobProcess>& process) {
  std::lock_guard lock(processes_mutex_);
  if (closing_) return process->request_kill();
  std::erase_if(processes_, [](const auto& weak) { return weak.expired(); });
  processes_.push_back(process);
}

std::size_t JobBoard::running() const {
  return static_cast<std::size_t>(
      std::count_if(live_.begin(), live_.end(), [](const auto& entry) { return entry.second.run != nullptr; }));
}

void JobBoard::start_queued() {
  while (!queue_.empty() && !closing_) {
    if (job_settings_.max_parallel_jobs > 0 && running() >= static_cast<std::size_t>(job_settings_.max_parallel_jobs))
      return;
    const std::int64_t id = queue_.front();
    queue_.pop_front();
    if (auto it = live_.find(id); it != live_.end()) start_job(it->second);
  }
}

void JobBoard::start_job(LiveJob& job) {
  const std::int64_t id = job.record.id;
  auto run = std::make_shared<RunningJob>();
  run->partial_stems = job.partials;
  // A later run goes on from the earlier ones' files, and so does its log.
  std::optional<ResumedRun> resumed;
  if (job.record.runs > 0) {
    resumed = ResumedRun{job.record.format_id};
    if (auto log = journal_->log(id)) run->log = std::move(*log);
    // The earlier run's videos leave the live table: this run registers them
    // again, and a page would show the old ones outside the job.
    if (started_this_run_.contains(id))
      for (const auto& task : job.record.tasks) registry_.send(VelmarUpdateMessage::Remove{task.id});
    job.record.tasks.clear();
  }
  job.run = run;
  job.pausing = false;
  job.videos_this_run = 0;
  job.record.state = JobState::running;
  if (!job.record.started_at) job.record.started_at = now_ms();  // the first run's start
  ++job.record.runs;
  started_this_run_.insert(id);
  journal_->set_running(id, *job.record.started_at, job.record.runs);
  watch_process(run->process);

  JobHooks hooks;
  hooks.process = run->process;
  hooks.option_arguments = option_arguments(job.options);
  hooks.resumed = std::move(resumed);
  hooks.output_template = std::string(kOutputDir) + "/" + std::string(file_name_pattern(job.options));
  const RuntimeHandle board(runtime_);
  const std::weak_ptr<JobBoard> weak = weak_from_this();
  const auto interval = settings_.progress_interval;
  hooks.console = [run](std::string_view line) {
    run->append_log(line);
    run->append_log("\n");
  };
  hooks.standard_error = [run](std::string_view text) { run->append_log(text); };
  hooks.sent = [run, board, weak, id, interval](const VelmarUpdateMessage& message) {
    bool tell = false;
    {
      std::lock_guard lock(run->mutex);
      bool due = false;
      if (run->root_id.empty()) {
        // The job's first message registers its own (root) task.
        if (const auto* root = std::get_if<VelmarUpdateMessage::New>(&message.value)) {
          run->root_id = root->id;
          run->mirror.set_root(root->id);
          due = true;
        }
      } else {
        const auto change = run->mirror.apply(message);
        if (change != JobTaskMirror::Change::none) run->tasks_changed = true;
        due = change == JobTaskMirror::Change::state ||
              (change == JobTaskMirror::Change::progress && Clock::now() - run->last_post >= interval);
      }
      // Progress that is not due yet is taken by the board's next sweep.
      if (due && !run->tasks_posted) tell = run->tasks_posted = true;
    }
    // One wake-up of the board per burst: it reads the newest state when it comes.
    if (tell) board.post([weak, id] {
      if (auto self = weak.lock()) self->on_tasks(id);
    });
  };
  hooks.video = [run, board, weak, id](const boost::json::object& info) {
    auto location = partial_location(info);
    if (location) run->partial_stems.push_back(*location);
    // The board keeps both in the journal, for a later run or a removal after a restart.
    board.post([weak, id, location = std::move(location), format = pinned_format(info)]() mutable {
      if (auto self = weak.lock()) self->on_video(id, std::move(location), std::move(format));
    });
  };
  hooks.ended = [run, board, weak, id](const JobEnd& end) {
    JobEndReport report{decide_outcome(end, run->process->cancel_requested())};
    if (report.outcome.state == JobState::cancelled && !run->pausing) remove_partial_files(run->partial_stems);
    board.post([weak, id, report = std::move(report)]() mutable {
      if (auto self = weak.lock()) self->on_ended(id, std::move(report));
    });
  };

  std::function<std::optional<std::string>()> folder_title;
  if (job.options.playlist_folder && settings_.playlist_title) {
    folder_title = [lookup = settings_.playlist_title, url = job.record.url, cookies = job.options.cookies_from,
                    stop = run->process->stop_token()] { return lookup(url, cookies, stop); };
  }
  threads_->started();
  try {
    std::thread([url = job.record.url, preset = job.record.preset, registry = registry_, reporter = job.reporter,
                 hooks = std::move(hooks), make_notifier = settings_.notifier,
                 folder_title = std::move(folder_title), threads = threads_, options = job.options]() mutable {
      struct Counted {
        std::shared_ptr<JobThreads> threads;
        ~Counted() { threads->ended(); }
      } counted{std::move(threads)};
      // A playlist of its own goes into a folder named (safely) after it; a
      // single video, or a title that cannot be learnt, goes into ./out.
      if (folder_title) {
        if (auto title = folder_title())
          hooks.output_template = std::string(kOutputDir) + "/" + output_template_escape(playlist_folder_name(*title)) +
                                  "/" + std::string(file_name_pattern(options));
        // Stopped while it looked: nothing starts, and no line says it would.
        if (hooks.process->stop_token().stop_requested()) {
          hooks.process->finished();
          hooks.ended(JobEnd{JobEnd::How::not_started, 0, ECANCELED, {}, {}});
          return;
        }
      }
      auto notifier = make_notifier();
      download(std::move(url), std::move(preset), std::move(registry), std::move(reporter), *notifier, hooks);
    }).detach();
  } catch (const std::system_error& e) {
    threads_->ended();
    job.record.state = JobState::failed;
    job.record.reason = std::string("Cannot start the download: ") + e.what();
    job.record.ended_at = now_ms();
    end_job(job, *job.record.reason);
  }
}

// A stop (cancel or pause) was asked for: the group gets harder signals if it holds on.
void JobBoard::escalate_soon(LiveJob& job) {
  if (job.escalation) return;
  job.escalation = std::make_unique<boost::asio::steady_timer>(runtime_->context());
  escalate(job.record.id, 0);
}

// SIGINT went out with the cancel; a group still there after the grace gets
// SIGTERM, and one still there after that SIGKILL.
void JobBoard::escalate(std::int64_t id, int step) {
  auto it = live_.find(id);
  if (it == live_.end() || !it->second.escalation) return;
  if (step == 1) it->second.run->process->signal_group(SIGTERM);
  if (step == 2) {
    it->second.run->process->signal_group(SIGKILL);
    return;
  }
  it->second.escalation->expires_after(step == 0 ? settings_.interrupt_grace : settings_.terminate_grace);
  it->second.escalation->async_wait([weak = weak_from_this(), id, step](boost::system::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->escalate(id, step + 1);
  });
}

void JobBoard::on_tasks(std::int64_t id) {
  auto it = live_.find(id);
  if (it == live_.end() || !it->second.run) return;
  LiveJob& job = it->second;
  const std::size_t known = job.record.tasks.size();
  const bool had_root = job.record.root_task_id.has_value();
  {
    std::lock_guard lock(job.run->mutex);
    job.record.tasks = job.run->mirror.tasks();
    if (!job.run->root_id.empty()) job.record.root_task_id = root_tasks_[id] = job.run->root_id;
    job.run->tasks_posted = false;
    job.run->tasks_changed = false;
    job.run->last_post = Clock::now();
  }
  // The job's own state is written when it changes; its tasks at most once
  // an interval (and in full when it ends): the sweep writes what waits.
  job.tasks_unwritten = true;
  if (Clock::now() - job.tasks_written >= settings_.progress_interval) write_tasks(job);
  sweep_soon();
  // A page learns at once which job a new video belongs to; states and
  // progress of known videos come at most once an interval.
  if (job.record.tasks.size() != known || (!had_root && job.record.root_task_id)) publish();
  else publish_soon();
}

void JobBoard::on_video(std::int64_t id, std::optional<PartialStem> partial, std::optional<std::string> format_id) {
  auto it = live_.find(id);
  if (it == live_.end() || !it->second.run) return;
  LiveJob& job = it->second;
  if (partial && std::find(job.partials.begin(), job.partials.end(), *partial) == job.partials.end()) {
    job.partials.push_back(*partial);
    journal_->add_partial(id, *partial);
  }
  // The first run chooses a single video's format; a second video makes it
  // a playlist, whose entries choose their own.
  if (job.record.runs == 1) {
    if (job.videos_this_run == 0) job.record.format_id = std::move(format_id);
    else job.record.format_id.reset();
    if (job.videos_this_run < 2) journal_->set_format(id, job.record.format_id);
  }
  ++job.videos_this_run;
}

void JobBoard::write_tasks(LiveJob& job) {
  journal_->set_tasks(job.record.id, job.record.tasks);
  job.tasks_written = Clock::now();
  job.tasks_unwritten = false;
}

// While jobs run, once an interval: changes that were not due when they came
// (progress within the interval, tasks not yet written) reach the list and
// the journal, so nothing stays behind when a job goes quiet.
void JobBoard::sweep_soon() {
  if (sweep_scheduled_) return;
  sweep_scheduled_ = true;
  sweep_timer_->expires_after(settings_.progress_interval);
  sweep_timer_->async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->sweep();
  });
}

void JobBoard::sweep() {
  sweep_scheduled_ = false;
  bool pending = false;
  for (auto& [id, job] : live_) {
    if (!job.run) continue;
    bool changed = false;
    {
      std::lock_guard lock(job.run->mutex);
      changed = job.run->tasks_changed && !job.run->tasks_posted;
    }
    if (changed) on_tasks(id);
    if (job.tasks_unwritten) {
      if (Clock::now() - job.tasks_written >= settings_.progress_interval) write_tasks(job);
      else pending = true;
    }
  }
  if (pending) sweep_soon();
}

void JobBoard::on_ended(std::int64_t id, JobEndReport report) {
  auto it = live_.find(id);
  if (it == live_.end() || closing_) return;  // closing: written as interrupted instead
  LiveJob& job = it->second;
  JobRecord& record = job.record;
  {
    std::lock_guard lock(job.run->mutex);
    record.tasks = job.run->mirror.tasks();
    if (!job.run->root_id.empty()) record.root_task_id = root_tasks_[id] = job.run->root_id;
  }
  // Nothing moves once the run has ended, whatever its last progress said.
  for (auto& task : record.tasks) task.speed = task.eta = std::nullopt;
  record.ended_at = now_ms();
  JobOutcome& outcome = report.outcome;
  const auto retry_after =
      job.pausing ? std::nullopt
                  : auto_retry_delay(outcome, job.auto_retries, job_settings_.auto_retry, settings_.retry_delays);
  record.state = outcome.state;
  record.exit_code = outcome.exit_code;
  record.signal = outcome.signal;
  record.reason = std::move(outcome.reason);
  record.hint = std::move(outcome.hint);
  if (job.pausing && record.state == JobState::cancelled) {
    // Paused: the job stays, without a run, until it is resumed.
    record.state = JobState::paused;
    record.reason = std::string(kPausedReason);
    journal_->finish(record, job.run->log_copy());
    job.tasks_unwritten = false;
    job.run.reset();
    job.escalation.reset();
    job.pausing = false;
    start_queued();
    publish();
    return;
  }
  if (retry_after) {
    journal_->finish(record, job.run->log_copy());  // the failed run stays in the log
    wait_to_retry(job, *retry_after);
    return;
  }
  // Nothing is left to resume: a success finished its files, a cancel removed them.
  if (record.state == JobState::succeeded || record.state == JobState::cancelled) {
    job.partials.clear();
    journal_->clear_partials(id);
  }
  end_job(job, job.run->log_copy());
}

// A passing failure: the job waits, queued, and then resumes by itself as
// the user's Resume would. A pause or a cancel ends the wait.
void JobBoard::wait_to_retry(LiveJob& job, std::chrono::milliseconds delay) {
  const std::int64_t id = job.record.id;
  ++job.auto_retries;
  job.run.reset();
  job.escalation.reset();
  job.tasks_unwritten = false;
  JobRecord& record = job.record;
  record.state = JobState::queued;
  record.ended_at.reset();
  record.exit_code.reset();
  record.signal.reset();
  record.reason.reset();
  record.hint.reset();
  record.retry_at = now_ms() + delay.count();
  journal_->requeue(id);
  job.retry_timer = std::make_unique<boost::asio::steady_timer>(runtime_->context(), delay);
  job.retry_timer->async_wait([weak = weak_from_this(), id](boost::system::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->retry_now(id);
  });
  start_queued();  // its slot is free for the next job meanwhile
  publish();
}

void JobBoard::retry_now(std::int64_t id) {
  auto it = live_.find(id);
  if (it == live_.end() || it->second.record.state != JobState::queued || !it->second.record.retry_at) return;
  it->second.record.retry_at.reset();
  queue_.push_back(id);
  start_queued();
  publish();
}

void JobBoard::stop_waiting(LiveJob& job) {
  job.retry_timer.reset();  // its wait ends with operation_aborted
  job.record.retry_at.reset();
}

void JobBoard::end_job(LiveJob& job, std::string_view log) {
  const std::int64_t id = job.record.id;
  journal_->finish(job.record, log);
  ended_.push_front(job.record);
  while (ended_.size() > static_cast<std::size_t>(std::max(settings_.ended_shown, 0))) ended_.pop_back();
  live_.erase(id);
  start_queued();
  publish();
}

// ---------------------------------------------------------------- the job list

JobRecord JobBoard::shown(const JobRecord& record) const {
  JobRecord out = record;
  out.live_tasks = started_this_run_.contains(record.id);
  if (auto it = root_tasks_.find(record.id); it != root_tasks_.end()) out.root_task_id = it->second;
  return out;
}

void JobBoard::publish_soon() {
  if (publish_scheduled_) return;
  publish_scheduled_ = true;
  // Task changes and progress reach the list at most once an interval; a
  // job's own state changes publish at once (and take this along).
  progress_timer_->expires_after(settings_.progress_interval);
  progress_timer_->async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock(); self && self->publish_scheduled_) self->publish();
  });
}

void JobBoard::publish() {
  publish_scheduled_ = false;
  progress_timer_->cancel();
  std::vector<JobRecord> jobs;
  jobs.reserve(live_.size() + ended_.size());
  for (const auto& [id, job] : live_) jobs.push_back(shown(job.record));
  for (const auto& record : ended_) jobs.push_back(shown(record));
  std::sort(jobs.begin(), jobs.end(), [](const JobRecord& a, const JobRecord& b) { return a.id > b.id; });
  frame_ = std::make_shared<const std::string>(jobs_list_json(jobs));
  std::erase_if(watchers_, [](const Address<JobsFrame>& w) { return !w.alive(); });
  for (const auto& watcher : watchers_) watcher.send(JobsFrame{frame_});
}

}  // namespace velmar
