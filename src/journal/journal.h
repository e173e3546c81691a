#pragma once
// The jobs' history in one SQLite file (./.velmar/jobs.db): a job is on disk
// before its request is answered and is read back after a restart. One
// thread uses a journal; no call throws, and a failed write is a value.
#include "journal/job_record.h"
#include "journal/sql_database.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

/// Settings kept with the jobs.
struct JobSettings {
  int max_parallel_jobs = 0;  ///< 0: no limit
  int auto_retry = 0;         ///< resumes of a job that failed for a passing cause; 0: none

  bool operator==(const JobSettings&) const = default;
};

/// The settings a request names; the others stay as they are.
struct JobSettingsChange {
  std::optional<int> max_parallel_jobs;
  std::optional<int> auto_retry;

  JobSettings applied_to(JobSettings settings) const {
    if (max_parallel_jobs) settings.max_parallel_jobs = *max_parallel_jobs;
    if (auto_retry) settings.auto_retry = *auto_retry;
    return settings;
  }
};

/// How much the journal keeps: ten thousand ended jobs take a few MB, and a
/// thousand logs of at most 1 MiB bound the file to about a gigabyte.
struct JournalLimits {
  std::int64_t kept_ended_jobs = 10'000;
  std::int64_t kept_logs = 1'000;
  int ends_between_prunes = 100;  ///< older jobs and logs go at open and after this many ends
  std::size_t max_log_bytes = std::size_t{1} << 20;
  std::int64_t max_file_pages = 0;  ///< 0: as large as the disk allows
};

/// Work SQLite did for the journal's statements since it opened.
struct JournalWork {
  std::int64_t vm_steps = 0;
  std::int64_t sorts = 0;
};

/// The journal of jobs.
class Journal {
 public:
  /// A journal (always one) and the console lines its opening printed.
  struct Opened {
    std::unique_ptr<Journal> journal;
    std::vector<std::string> notices;
  };

  /// Opens `folder`/jobs.db (0700 folder; an unusable file moved aside; memory
  /// as the last resort); queued and running jobs become interrupted at
  /// `now_ms`, paused ones stay paused.
  static Opened open(const std::filesystem::path& folder, std::int64_t now_ms,
                     const JournalLimits& limits = {});

  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  /// Assigns record.id, writes the job with synchronous=FULL. False if the
  /// write failed; the id is then never given to another job of this run.
  bool create(JobRecord& record);
  /// Why the last write failed, in words for a person ("the disk is full").
  std::string last_failure() const;
  /// Marks a job running as its run number `runs`; `started_at` is its first
  /// run's start. False if absent or the write failed.
  bool set_running(std::int64_t id, std::int64_t started_at, int runs = 1);
  /// Changes a job's state alone (a queued job that pauses); false if absent or the write failed.
  bool set_state(std::int64_t id, JobState state);
  /// Queues a job again for a later run, with its last run's end fields
  /// (ended_at, exit_code, signal, reason, hint) cleared; false if absent or the write failed.
  bool requeue(std::int64_t id);
  /// Keeps (or with nullopt forgets) the format a single video's first run chose.
  bool set_format(std::int64_t id, const std::optional<std::string>& format_id);
  /// Adds where one of the job's videos leaves partial files; false if absent or the write failed.
  bool add_partial(std::int64_t id, const PartialStem& partial);
  /// The job's partial-file stems in the order they were added.
  std::vector<PartialStem> partials(std::int64_t id);
  /// Forgets the job's partial-file stems (their files are gone or finished).
  bool clear_partials(std::int64_t id);
  /// Replaces a job's tasks; false if absent or the write failed.
  bool set_tasks(std::int64_t id, const std::vector<JobTask>& tasks);
  /// Ends a job: state, ended_at, exit_code, signal, reason, hint, tasks, and its log (kept to its newest 1 MiB, cut at a UTF-8 boundary).
  bool finish(const JobRecord& ended, std::string_view log);
  /// Deletes the job and its log; false if absent or the write failed.
  bool remove(std::int64_t id);

  /// The job, or nothing if absent.
  std::optional<JobRecord> get(std::int64_t id);
  /// Newest first (by id); `before` pages back (ids < before); limit is the caller's (1–1000).
  std::vector<JobRecord> list(int limit, std::optional<std::int64_t> before);
  /// Queued, running and paused jobs, oldest first.
  std::vector<JobRecord> unfinished();
  /// The `count` ended jobs with the highest ids, newest first.
  std::vector<JobRecord> newest_ended(int count);
  /// The job's log, or nothing if the job is absent, has not ended or its log was pruned.
  std::optional<std::string> log(std::int64_t id);

  /// The stored settings, or the defaults.
  JobSettings settings();
  bool save_settings(const JobSettings& settings);

  /// True when no file could be used and this run's jobs live in memory.
  bool in_memory() const { return in_memory_; }
  /// Statement work so far, to show that listing stays bounded.
  JournalWork work() const;

 private:
  enum Query : std::size_t;
  struct Failure;
  enum class Durability { full, normal };
  enum class Outcome { done, absent, failed };

  explicit Journal(const JournalLimits& limits);

  std::optional<Failure> use_file(const std::filesystem::path& file);
  bool use_memory();
  bool prepare_queries();
  void close();
  void recover(std::int64_t now_ms);

  template <typename Body>
  bool write(Durability durability, Body body);
  bool write_tasks(std::int64_t id, const std::vector<JobTask>& tasks);
  Outcome job_exists(std::int64_t id);
  bool update_job(Query q, std::int64_t id, const std::function<void(SqlStatement&)>& bind);
  void prune();
  void report_failure();
  SqlStatement& query(Query q);

  std::vector<JobRecord> read_jobs(SqlStatement& statement);
  JobRecord read_job(const SqlStatement& statement);
  std::vector<JobTask> read_tasks(std::int64_t id);

  JournalLimits limits_;
  SqlDatabase db_;
  std::vector<SqlStatement> queries_;
  std::string name_;
  bool in_memory_ = false;
  std::optional<Durability> durability_;
  bool failing_ = false;
  std::int64_t next_id_ = 1;
  int ends_since_prune_ = 0;
};

}  // namespace velmar
