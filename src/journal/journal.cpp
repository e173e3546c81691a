/*
 * Keeps jobs, their video tasks, logs, partial-file stems and settings in an SQLite file named
 * jobs.db, or in memory when that file cannot be used. open creates the folder and tries the file.
 * A corrupt or unopenable file is moved aside and replaced by a new one, and any remaining failure
 * falls back to memory. recover then marks jobs left queued or running as interrupted, prunes old
 * jobs and picks the next id. Every statement is prepared once into queries_, indexed by Query.
 * Every change goes through write, which sets the sync level, runs a body inside a transaction and
 * maps its Outcome. A failure is reported once, and the next report comes only after a write has
 * succeeded.
 */
#include "journal/journal.h"

#include "base/console.h"
#include "base/text_forms.h"
#include "journal/journal_schema.h"
#include "journal/log_tail.h"
#include "journal/move_aside.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace velmar {

// Every statement the journal runs after opening, prepared once. The states
// are spelled out so that the partial indexes of schema version 3 match.
enum Journal::Query : std::size_t {
  kInsertJob,
  kSetRunning,
  kJobExists,
  kDeleteTasks,
  kInsertTask,
  kFinishJob,
  kPutLog,
  kRemoveJob,
  kGetJob,
  kListJobs,
  kUnfinishedJobs,
  kNewestEndedJobs,
  kTasksOf,
  kTasksBetween,
  kLogOf,
  kGetSetting,
  kPutSetting,
  kInterruptUnfinished,
  kNthNewestEnded,
  kPruneJobs,
  kPruneLogs,
  kHighestId,
  kSetState,
  kRequeue,
  kSetFormat,
  kInsertPartial,
  kPartialsOf,
  kDeletePartials,
  // This must stay the last entry: its value sizes queries_, and a static_assert checks it against
  // the number of SQL strings.
  kQueryCount
};

namespace {

// Entry i is the SQL of Query value i, so strings have to be added and removed in the same order
// as the enum.
constexpr const char* kQuerySql[] = {
    // kInsertJob
    "INSERT INTO jobs(id, url, preset, options, state, created_at, started_at, ended_at,"
    " exit_code, signal, reason, hint_kind, hint_text, retry_of, runs, format_id)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
    // kSetRunning
    "UPDATE jobs SET state = 'running', started_at = ?2, runs = ?3 WHERE id = ?1",
    // kJobExists
    "SELECT 1 FROM jobs WHERE id = ?1",
    // kDeleteTasks
    "DELETE FROM job_tasks WHERE job_id = ?1",
    // kInsertTask
    "INSERT INTO job_tasks(job_id, position, task_id, title, thumbnail, status, progress,"
    " result_path, downloaded_bytes, total_bytes, total_bytes_estimate)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
    // kFinishJob
    "UPDATE jobs SET state = ?2, ended_at = ?3, exit_code = ?4, signal = ?5, reason = ?6,"
    " hint_kind = ?7, hint_text = ?8 WHERE id = ?1",
    // kPutLog
    "INSERT OR REPLACE INTO job_logs(job_id, text) VALUES(?1, ?2)",
    // kRemoveJob: its tasks and log go with it (ON DELETE CASCADE).
    "DELETE FROM jobs WHERE id = ?1",
    // kGetJob
    "SELECT id, url, preset, options, state, created_at, started_at, ended_at, exit_code, signal,"
    " reason, hint_kind, hint_text, retry_of, runs, format_id FROM jobs WHERE id = ?1",
    // kListJobs: a range on the key, so it reads `limit` rows whatever the table holds.
    "SELECT id, url, preset, options, state, created_at, started_at, ended_at, exit_code, signal,"
    " reason, hint_kind, hint_text, retry_of, runs, format_id FROM jobs WHERE id < ?1"
    " ORDER BY id DESC LIMIT ?2",
    // kUnfinishedJobs
    "SELECT id, url, preset, options, state, created_at, started_at, ended_at, exit_code, signal,"
    " reason, hint_kind, hint_text, retry_of, runs, format_id FROM jobs"
    " WHERE state IN ('queued', 'running', 'paused') ORDER BY id",
    // kNewestEndedJobs
    "SELECT id, url, preset, options, state, created_at, started_at, ended_at, exit_code, signal,"
    " reason, hint_kind, hint_text, retry_of, runs, format_id FROM jobs"
    " WHERE state NOT IN ('queued', 'running', 'paused') ORDER BY id DESC LIMIT ?1",
    // kTasksOf
    "SELECT task_id, title, thumbnail, status, progress, result_path, downloaded_bytes, total_bytes,"
    " total_bytes_estimate FROM job_tasks WHERE job_id = ?1 ORDER BY position",
    // kTasksBetween
    "SELECT job_id, task_id, title, thumbnail, status, progress, result_path, downloaded_bytes, total_bytes,"
    " total_bytes_estimate FROM job_tasks WHERE job_id BETWEEN ?1 AND ?2 ORDER BY job_id, position",
    // kLogOf
    "SELECT text FROM job_logs WHERE job_id = ?1",
    // kGetSetting
    "SELECT value FROM settings WHERE name = ?1",
    // kPutSetting
    "INSERT INTO settings(name, value) VALUES(?1, ?2)"
    " ON CONFLICT(name) DO UPDATE SET value = excluded.value",
    // kInterruptUnfinished
    "UPDATE jobs SET state = 'interrupted', ended_at = ?1, reason = ?2"
    " WHERE state IN ('queued', 'running')",
    // kNthNewestEnded: ?1 is n - 1.
    "SELECT id FROM jobs WHERE state NOT IN ('queued', 'running', 'paused') ORDER BY id DESC"
    " LIMIT 1 OFFSET ?1",
    // kPruneJobs
    "DELETE FROM jobs WHERE state NOT IN ('queued', 'running', 'paused') AND id < ?1",
    // kPruneLogs
    "DELETE FROM job_logs WHERE job_id < ?1",
    // kHighestId: AUTOINCREMENT's sequence remembers the ids of deleted jobs.
    "SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'jobs'), 0),"
    " coalesce((SELECT max(id) FROM jobs), 0))",
    // kSetState
    "UPDATE jobs SET state = ?2 WHERE id = ?1",
    // kRequeue: the end fields belong to the run that ended.
    "UPDATE jobs SET state = 'queued', ended_at = NULL, exit_code = NULL, signal = NULL, reason = NULL,"
    " hint_kind = NULL, hint_text = NULL WHERE id = ?1",
    // kSetFormat
    "UPDATE jobs SET format_id = ?2 WHERE id = ?1",
    // kInsertPartial
    "INSERT INTO job_partials(job_id, position, folder, stem)"
    " SELECT ?1, coalesce(max(position) + 1, 0), ?2, ?3 FROM job_partials WHERE job_id = ?1",
    // kPartialsOf
    "SELECT folder, stem FROM job_partials WHERE job_id = ?1 ORDER BY position",
    // kDeletePartials
    "DELETE FROM job_partials WHERE job_id = ?1",
};

// These are the names of rows in the settings table; each row holds an integer value.
constexpr const char* kMaxParallelJobs = "max_parallel_jobs";
constexpr const char* kAutoRetry = "auto_retry";

// Why a file could not be used, and what that allows: a corrupt or
// unopenable file is moved aside; one that is only busy or on a failing disk
// is left alone for the next run.
enum class FileProblem { corrupt, unopenable, unavailable };

// The category decides whether open moves the file aside. Any code not listed, such as SQLITE_BUSY
// or SQLITE_IOERR, counts as unavailable and leaves the file in place.
FileProblem classify(int code) {
  switch (code) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_ERROR:  // tables that are not ours
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
    case SQLITE_FORMAT:
      return FileProblem::corrupt;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_READONLY:
      return FileProblem::unopenable;
    default:
      return FileProblem::unavailable;
  }
}

// When there is no newline, find returns npos and substr keeps the whole text.
std::string first_line(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

// A task from the columns of kTasksOf, from `first` on. Speed, time left and
// fragments belong to a run and are not kept.
JobTask read_task(const SqlStatement& row, int first) {
  // The braces fill JobTask's first six members in declaration order. first is 0 for kTasksOf and
  // 1 for kTasksBetween, whose first column is job_id.
  JobTask task{row.text(first), row.optional_text(first + 1), row.optional_text(first + 2), row.text(first + 3),
               row.optional_real(first + 4), row.optional_text(first + 5)};
  task.downloaded_bytes = row.optional_int64(first + 6);
  task.total_bytes = row.optional_int64(first + 7);
  task.total_bytes_estimate = row.optional_int64(first + 8);
  return task;
}

}  // namespace

// The problem decides whether the file is moved aside, and the reason text goes into the notice
// shown to the user.
struct Journal::Failure {
  FileProblem problem;
  std::string reason;
};

// queries_ starts as kQueryCount empty statements, so query() can index it before anything is
// prepared.
Journal::Journal(const JournalLimits& limits) : limits_(limits), queries_(kQueryCount) {}

Journal::~Journal() { close(); }

// Always returns a usable journal, backed by the file or by memory. Each notice is printed as an
// error line and also collected in opened.notices.
Journal::Opened Journal::open(const std::filesystem::path& folder, std::int64_t now_ms,
                              const JournalLimits& limits) {
  Opened opened;
  auto journal = std::unique_ptr<Journal>(new Journal(limits));
  const auto file = folder / "jobs.db";
  journal->name_ = file.string();
  auto notice = [&](std::string line) {
    print_error_line(line);
    opened.notices.push_back(std::move(line));
  };

  std::optional<Failure> failure;
  // Mode 0700 limits the folder to its owner. An existing folder is accepted, and any other mkdir
  // error counts as unavailable, so nothing is moved aside.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    failure = Failure{FileProblem::unavailable, os_error_text(errno)};
  } else {
    failure = journal->use_file(file);
    std::error_code ec;
    // Only a corrupt or unopenable file that exists is moved aside. The error_code overload makes
    // exists return false instead of throwing, and the connection is closed first so the file is
    // not in use while it moves.
    if (failure && failure->problem != FileProblem::unavailable && std::filesystem::exists(file, ec)) {
      journal->close();
      const auto aside = move_aside(file, now_ms);
      if (aside.error.empty()) {
        notice("velmar: the journal " + file.string() + " could not be used (" + failure->reason +
               "); it was moved to " + aside.path.string() + " and a new one was started");
        failure = journal->use_file(file);
      } else {
        // The failure is kept, so the journal falls back to memory below.
        failure->reason += "; moving it aside failed: " + aside.error;
      }
    }
  }
  // A failure left after the retry, or one that was never retried, ends in an in-memory journal
  // for this run.
  if (failure) {
    journal->close();
    journal->use_memory();
    notice("velmar: the journal " + file.string() + " could not be opened (" + failure->reason +
           "); this run's jobs are kept in memory only");
  }
  // Runs on the file and the memory journal alike.
  journal->recover(now_ms);
  opened.journal = std::move(journal);
  return opened;
}

// Returns nullopt on success; otherwise returns the first step that failed, classified.
std::optional<Journal::Failure> Journal::use_file(const std::filesystem::path& file) {
  // The lambda reads the error code when it is called, so it describes the step that just failed.
  auto failed = [this] { return Failure{classify(db_.last_error_code()), db_.last_error()}; };
  if (!db_.open_file(file.string())) return failed();
  // SQLite opens a file it may not write read-only, and would fail every write.
  if (db_.read_only()) return Failure{FileProblem::unopenable, "the file is read-only"};
  if (!db_.execute("PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 1000")) return failed();
  // Checked and updated before the switch to WAL, which rewrites the header:
  // a file that turns out not to be ours is moved aside as it was found.
  const auto check = db_.query_text("PRAGMA quick_check");
  if (!check) return failed();
  // Only the first line of quick_check's report goes into the reason.
  if (*check != "ok") return Failure{FileProblem::corrupt, "quick_check: " + first_line(*check)};
  // The schema has to be current before any statement is prepared, because the statements name its
  // tables and columns.
  switch (update_journal_schema(db_)) {
    case SchemaUpdate::current: break;
    case SchemaUpdate::unknown_version:
      return Failure{FileProblem::corrupt,
                     "schema version " + std::to_string(db_.query_int("PRAGMA user_version").value_or(0)) +
                         " is unknown to this Velmar"};
    case SchemaUpdate::failed: return failed();
  }
  // Setting journal_mode returns a row with the resulting mode, which is why it is run as a query.
  if (!db_.query_text("PRAGMA journal_mode = WAL")) return failed();
  // A WAL never holds more than a few big logs; it shrinks back after a checkpoint.
  if (!db_.execute("PRAGMA journal_size_limit = 16777216")) return failed();
  // A limit of 0 or less leaves SQLite's own page limit in place.
  if (limits_.max_file_pages > 0 &&
      !db_.execute(("PRAGMA max_page_count = " + std::to_string(limits_.max_file_pages)).c_str()))
    return failed();
  if (!prepare_queries()) return failed();
  return std::nullopt;
}

// The name is set first so that later failure messages say "in memory".
bool Journal::use_memory() {
  in_memory_ = true;
  name_ = "in memory";
  return db_.open_memory() && db_.execute("PRAGMA foreign_keys = ON") &&
         update_journal_schema(db_) == SchemaUpdate::current && prepare_queries();
}

// Stops at the first statement that fails to prepare; the ones before it stay prepared.
bool Journal::prepare_queries() {
  static_assert(std::size(kQuerySql) == kQueryCount);
  for (std::size_t q = 0; q < kQueryCount; ++q) {
    queries_[q] = db_.prepare(kQuerySql[q]);
    if (!queries_[q]) return false;
  }
  return true;
}

void Journal::close() {
  // An unprepared query is an empty statement: its writes fail, its reads find nothing.
  queries_.clear();
  queries_.resize(kQueryCount);
  db_.close();
  // Forgetting the sync level makes the next write set synchronous again on the new connection.
  durability_.reset();
}

SqlStatement& Journal::query(Query q) { return queries_[q]; }

// Paused jobs are left as they are, because kInterruptUnfinished matches only queued and running
// jobs.
void Journal::recover(std::int64_t now_ms) {
  write(Durability::normal, [&] {
    auto& interrupt = query(kInterruptUnfinished);
    SqlStatementUse use(interrupt);
    interrupt.bind(1, now_ms).bind(2, kInterruptedReason);
    return interrupt.run() ? Outcome::done : Outcome::failed;
  });
  prune();
  auto& highest = query(kHighestId);
  SqlStatementUse use(highest);
  // The highest of the AUTOINCREMENT sequence and the largest id, so an id is never reused; an
  // empty journal gives 0, and the first id is then 1. If the query fails, next_id_ keeps its
  // previous value.
  if (highest.step()) next_id_ = highest.int64(0) + 1;
  else report_failure();
}

// Returns true only after a commit. A body returning absent gives false without a report; failed,
// or a failed commit, gives false and reports.
template <typename Body>
bool Journal::write(Durability durability, Body body) {
  // A pragma takes effect when it is prepared, so it is run afresh rather than
  // kept as a statement; it changes only between transactions.
  if (durability_ != durability) {
    const char* sql = durability == Durability::full ? "PRAGMA synchronous = FULL"
                                                     : "PRAGMA synchronous = NORMAL";
    if (!db_.execute(sql)) {
      report_failure();
      return false;
    }
    durability_ = durability;
  }
  SqlTransaction transaction(db_);
  if (!transaction.begun()) {
    report_failure();
    return false;
  }
  const Outcome outcome = body();
  // An absent row is not a journal failure, so failing_ is left unchanged.
  if (outcome == Outcome::absent) return false;
  if (outcome == Outcome::failed || !transaction.commit()) {
    report_failure();
    return false;
  }
  // Clearing the flag lets the next failure be printed again.
  failing_ = false;
  return true;
}

// Turns the last SQLite code into a plain-language cause, falling back to SQLite's own message.
std::string Journal::last_failure() const {
  switch (db_.last_error_code()) {
    case SQLITE_FULL: return "the disk is full";
    case SQLITE_READONLY: return "the journal " + name_ + " is read-only";
    case SQLITE_PERM:
    case SQLITE_CANTOPEN: return "the file " + name_ + " cannot be written";
    case SQLITE_IOERR: return "the disk failed to write (" + db_.last_error() + ")";
    default: return db_.last_error();
  }
}

// Prints only the first failure of a run of failures; write clears failing_ again on its next
// success.
void Journal::report_failure() {
  if (failing_) return;
  failing_ = true;
  print_error_line("velmar: the journal " + name_ + " failed (" + db_.last_error() +
                   "); downloads go on, and later failures are not reported until a write succeeds");
}

// Replaces all stored tasks of a job: it deletes them, then inserts each task with its vector
// index as position. Every caller here runs it inside a write body, so the delete and the inserts
// commit together. Speed, time left and fragments are not stored.
bool Journal::write_tasks(std::int64_t id, const std::vector<JobTask>& tasks) {
  auto& remove = query(kDeleteTasks);
  {
    SqlStatementUse use(remove);
    if (!remove.bind(1, id).run()) return false;
  }
  auto& insert = query(kInsertTask);
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const auto& task = tasks[i];
    SqlStatementUse use(insert);
    insert.bind(1, id)
        .bind(2, static_cast<std::int64_t>(i))
        .bind(3, task.id)
        .bind(4, task.title)
        .bind(5, task.thumbnail)
        .bind(6, task.status)
        .bind(7, task.progress)
        .bind(8, task.result_path)
        .bind(9, task.downloaded_bytes)
        .bind(10, task.total_bytes)
        .bind(11, task.total_bytes_estimate);
    if (!insert.run()) return false;
  }
  return true;
}

bool Journal::create(JobRecord& record) {
  // The id is taken before the write, so a create that fails still uses up its id, and that id is
  // not handed out again.
  record.id = next_id_++;
  // Creating a job is the only write here with full durability; every other write uses normal.
  return write(Durability::full, [&] {
    auto& insert = query(kInsertJob);
    SqlStatementUse use(insert);
    insert.bind(1, record.id)
        .bind(2, record.url)
        .bind(3, record.preset)
        .bind(4, record.options)
        .bind(5, job_state_name(record.state))
        .bind(6, record.created_at)
        .bind(7, record.started_at)
        .bind(8, record.ended_at)
        .bind(9, record.exit_code)
        .bind(10, record.signal)
        .bind(11, record.reason)
        .bind(12, record.hint ? std::optional(record.hint->kind) : std::nullopt)
        .bind(13, record.hint ? std::optional(record.hint->text) : std::nullopt)
        .bind(14, record.retry_of)
        .bind(15, record.runs)
        .bind(16, record.format_id);
    if (!insert.run()) return Outcome::failed;
    return write_tasks(record.id, record.tasks) ? Outcome::done : Outcome::failed;
  });
}

bool Journal::set_running(std::int64_t id, std::int64_t started_at, int runs) {
  return write(Durability::normal, [&] {
    auto& update = query(kSetRunning);
    SqlStatementUse use(update);
    if (!update.bind(1, id).bind(2, started_at).bind(3, runs).run()) return Outcome::failed;
    // No changed row means no job with that id, which gives false without a failure report.
    return db_.changes() == 0 ? Outcome::absent : Outcome::done;
  });
}

// One statement on one job: absent when it matched no row.
bool Journal::update_job(Query q, std::int64_t id, const std::function<void(SqlStatement&)>& bind) {
  return write(Durability::normal, [&] {
    auto& update = query(q);
    SqlStatementUse use(update);
    update.bind(1, id);
    if (bind) bind(update);
    if (!update.run()) return Outcome::failed;
    return db_.changes() == 0 ? Outcome::absent : Outcome::done;
  });
}

bool Journal::set_state(std::int64_t id, JobState state) {
  return update_job(kSetState, id, [state](SqlStatement& update) { update.bind(2, job_state_name(state)); });
}

// Clears the end fields but keeps runs and started_at.
bool Journal::requeue(std::int64_t id) { return update_job(kRequeue, id, {}); }

bool Journal::set_format(std::int64_t id, const std::optional<std::string>& format_id) {
  return update_job(kSetFormat, id, [&format_id](SqlStatement& update) { update.bind(2, format_id); });
}

// step alone cannot tell "no row" from an error, so succeeded() decides between absent and failed.
Journal::Outcome Journal::job_exists(std::int64_t id) {
  auto& exists = query(kJobExists);
  SqlStatementUse use(exists);
  const bool found = exists.bind(1, id).step();
  if (!exists.succeeded()) return Outcome::failed;
  return found ? Outcome::done : Outcome::absent;
}

// Checking for the job first makes a missing job give false without a failure report. Positions
// continue from the highest one so far: the first stem gets 0, the next gets 1.
bool Journal::add_partial(std::int64_t id, const PartialStem& partial) {
  return write(Durability::normal, [&] {
    if (const Outcome found = job_exists(id); found != Outcome::done) return found;
    auto& insert = query(kInsertPartial);
    SqlStatementUse use(insert);
    insert.bind(1, id).bind(2, partial.folder).bind(3, partial.stem);
    return insert.run() ? Outcome::done : Outcome::failed;
  });
}

// Stems come back in the order they were added; a read error gives the stems read so far.
std::vector<PartialStem> Journal::partials(std::int64_t id) {
  std::vector<PartialStem> out;
  auto& rows = query(kPartialsOf);
  SqlStatementUse use(rows);
  rows.bind(1, id);
  while (rows.step()) out.push_back(PartialStem{rows.text(0), rows.text(1)});
  if (!rows.succeeded()) report_failure();
  return out;
}

// Succeeds even when the job has no stems, or does not exist.
bool Journal::clear_partials(std::int64_t id) {
  return write(Durability::normal, [&] {
    auto& remove = query(kDeletePartials);
    SqlStatementUse use(remove);
    return remove.bind(1, id).run() ? Outcome::done : Outcome::failed;
  });
}

bool Journal::set_tasks(std::int64_t id, const std::vector<JobTask>& tasks) {
  return write(Durability::normal, [&] {
    if (const Outcome found = job_exists(id); found != Outcome::done) return found;
    return write_tasks(id, tasks) ? Outcome::done : Outcome::failed;
  });
}

// Records the end fields, rewrites the tasks and stores the log's tail, capped at max_log_bytes,
// all in one transaction. INSERT OR REPLACE keeps a single log per job, the last run's.
bool Journal::finish(const JobRecord& ended, std::string_view log) {
  const bool written = write(Durability::normal, [&] {
    auto& update = query(kFinishJob);
    {
      SqlStatementUse use(update);
      update.bind(1, ended.id)
          .bind(2, job_state_name(ended.state))
          .bind(3, ended.ended_at)
          .bind(4, ended.exit_code)
          .bind(5, ended.signal)
          .bind(6, ended.reason)
          .bind(7, ended.hint ? std::optional(ended.hint->kind) : std::nullopt)
          .bind(8, ended.hint ? std::optional(ended.hint->text) : std::nullopt);
      if (!update.run()) return Outcome::failed;
      if (db_.changes() == 0) return Outcome::absent;
    }
    if (!write_tasks(ended.id, ended.tasks)) return Outcome::failed;
    auto& put_log = query(kPutLog);
    SqlStatementUse use(put_log);
    put_log.bind(1, ended.id).bind(2, log_tail(log, limits_.max_log_bytes));
    return put_log.run() ? Outcome::done : Outcome::failed;
  });
  // Counts successful finishes only; with ends_between_prunes at 10, every tenth one prunes.
  if (written && ++ends_since_prune_ >= limits_.ends_between_prunes) prune();
  return written;
}

bool Journal::remove(std::int64_t id) {
  return write(Durability::normal, [&] {
    auto& remove = query(kRemoveJob);
    SqlStatementUse use(remove);
    if (!remove.bind(1, id).run()) return Outcome::failed;
    return db_.changes() == 0 ? Outcome::absent : Outcome::done;
  });
}

// Deletes ended jobs older than the kept_ended_jobs-th newest ended job, and logs of any job older
// than the kept_logs-th newest one. For example, if the 100th newest ended job has id 250 and
// kept_ended_jobs is 100, ended jobs below 250 go, but unfinished ones never do.
void Journal::prune() {
  ends_since_prune_ = 0;
  // The id of the n-th newest ended job, or nothing when there are fewer.
  auto nth_newest_ended = [this](std::int64_t n) -> std::optional<std::int64_t> {
    auto& nth = query(kNthNewestEnded);
    SqlStatementUse use(nth);
    // A limit below 1 prunes nothing for that kind. OFFSET n - 1 makes n = 1 the newest ended job.
    if (n < 1 || !nth.bind(1, n - 1).step()) return std::nullopt;
    return nth.int64(0);
  };
  const auto oldest_kept_job = nth_newest_ended(limits_.kept_ended_jobs);
  const auto oldest_kept_log = nth_newest_ended(limits_.kept_logs);
  // When both limits are not reached, no write is begun.
  if (!oldest_kept_job && !oldest_kept_log) return;
  write(Durability::normal, [&] {
    if (oldest_kept_job) {
      auto& prune_jobs = query(kPruneJobs);
      SqlStatementUse use(prune_jobs);
      if (!prune_jobs.bind(1, *oldest_kept_job).run()) return Outcome::failed;
    }
    if (oldest_kept_log) {
      auto& prune_logs = query(kPruneLogs);
      SqlStatementUse use(prune_logs);
      if (!prune_logs.bind(1, *oldest_kept_log).run()) return Outcome::failed;
    }
    return Outcome::done;
  });
}

// Column numbers follow the SELECT lists of kGetJob and the list queries.
JobRecord Journal::read_job(const SqlStatement& row) {
  JobRecord job;
  job.id = row.int64(0);
  job.url = row.text(1);
  job.preset = row.optional_text(2);
  job.options = row.text(3);
  // A state name this code does not know is read as failed.
  job.state = job_state_from_name(row.text(4)).value_or(JobState::failed);
  job.created_at = row.int64(5);
  job.started_at = row.optional_int64(6);
  job.ended_at = row.optional_int64(7);
  if (!row.is_null(8)) job.exit_code = static_cast<int>(row.int64(8));
  if (!row.is_null(9)) job.signal = static_cast<int>(row.int64(9));
  job.reason = row.optional_text(10);
  // A hint is present only when hint_kind is not NULL.
  if (!row.is_null(11)) job.hint = JobHint{row.text(11), row.text(12)};
  job.retry_of = row.optional_int64(13);
  job.runs = static_cast<int>(row.int64(14));
  job.format_id = row.optional_text(15);
  return job;
}

// Tasks come in position order; a read error gives the tasks read so far.
std::vector<JobTask> Journal::read_tasks(std::int64_t id) {
  std::vector<JobTask> tasks;
  auto& rows = query(kTasksOf);
  SqlStatementUse use(rows);
  rows.bind(1, id);
  while (rows.step()) {
    tasks.push_back(read_task(rows, 0));
  }
  if (!rows.succeeded()) report_failure();
  return tasks;
}

// Reads the rows of a bound statement, then the jobs' tasks once the rows
// are done, so that no two reads are open at once. A page of the history has
// ids close together, and one range read of their tasks costs a fraction of
// a read per job; scattered ids are read job by job.
std::vector<JobRecord> Journal::read_jobs(SqlStatement& rows) {
  std::vector<JobRecord> jobs;
  while (rows.step()) jobs.push_back(read_job(rows));
  if (!rows.succeeded()) report_failure();
  rows.reset();
  if (jobs.empty()) return jobs;

  const auto [lowest, highest] = std::minmax_element(
      jobs.begin(), jobs.end(), [](const JobRecord& a, const JobRecord& b) { return a.id < b.id; });
  const std::int64_t first = lowest->id, last = highest->id;
  // This compares the id span with four times the job count. Ten jobs with ids 100 to 139 span 39,
  // under 40, so one range read is used; ids 100 to 140 span 40, so each job is read on its own.
  if (last - first >= 4 * static_cast<std::int64_t>(jobs.size())) {
    for (auto& job : jobs) job.tasks = read_tasks(job.id);
    return jobs;
  }
  std::vector<std::pair<std::int64_t, JobRecord*>> by_id;
  for (auto& job : jobs) by_id.emplace_back(job.id, &job);
  // Sorted by id so that lower_bound can find the job of each task row.
  std::sort(by_id.begin(), by_id.end());
  auto& tasks = query(kTasksBetween);
  SqlStatementUse use(tasks);
  tasks.bind(1, first).bind(2, last);
  while (tasks.step()) {
    const auto id = tasks.int64(0);
    // A null pointer sorts before any real pointer with the same id, so lower_bound lands on that
    // id's entry.
    const auto found = std::lower_bound(by_id.begin(), by_id.end(), std::pair<std::int64_t, JobRecord*>(id, nullptr));
    if (found == by_id.end() || found->first != id) continue;  // a job of the range that was not asked for
    found->second->tasks.push_back(read_task(tasks, 1));
  }
  if (!tasks.succeeded()) report_failure();
  return jobs;
}

// The job row's use ends at the closing brace, before its tasks are read, so only one read is open
// at a time.
std::optional<JobRecord> Journal::get(std::int64_t id) {
  auto& row = query(kGetJob);
  std::optional<JobRecord> job;
  {
    SqlStatementUse use(row);
    if (row.bind(1, id).step()) job = read_job(row);
    else if (!row.succeeded()) report_failure();
  }
  if (job) job->tasks = read_tasks(id);
  return job;
}

// Returns jobs with ids below before, newest first. Without before, the search starts from the
// largest int64, so listing begins at the newest job. For example, before = 50 with limit = 20
// gives ids 49 downward, up to 20 jobs.
std::vector<JobRecord> Journal::list(int limit, std::optional<std::int64_t> before) {
  if (limit < 1) return {};
  auto& rows = query(kListJobs);
  SqlStatementUse use(rows);
  rows.bind(1, before.value_or(std::numeric_limits<std::int64_t>::max())).bind(2, limit);
  return read_jobs(rows);
}

// Queued, running and paused jobs, oldest id first.
std::vector<JobRecord> Journal::unfinished() {
  auto& rows = query(kUnfinishedJobs);
  SqlStatementUse use(rows);
  return read_jobs(rows);
}

// Ended jobs, newest first; a count below 1 gives an empty list without a query.
std::vector<JobRecord> Journal::newest_ended(int count) {
  if (count < 1) return {};
  auto& rows = query(kNewestEndedJobs);
  SqlStatementUse use(rows);
  rows.bind(1, count);
  return read_jobs(rows);
}

// nullopt both when the job has no log and when the read fails; only the failure is reported.
std::optional<std::string> Journal::log(std::int64_t id) {
  auto& row = query(kLogOf);
  SqlStatementUse use(row);
  if (row.bind(1, id).step()) return row.text(0);
  if (!row.succeeded()) report_failure();
  return std::nullopt;
}

// A setting with no row keeps JobSettings' default value.
JobSettings Journal::settings() {
  JobSettings settings;
  for (auto [name, value] : {std::pair{kMaxParallelJobs, &settings.max_parallel_jobs},
                             std::pair{kAutoRetry, &settings.auto_retry}}) {
    auto& row = query(kGetSetting);
    SqlStatementUse use(row);
    if (row.bind(1, std::string_view(name)).step()) *value = static_cast<int>(row.int64(0));
    else if (!row.succeeded()) report_failure();
  }
  return settings;
}

// Both settings are saved in one transaction, so either both change or neither does.
bool Journal::save_settings(const JobSettings& settings) {
  return write(Durability::normal, [&] {
    for (auto [name, value] : {std::pair{kMaxParallelJobs, settings.max_parallel_jobs},
                               std::pair{kAutoRetry, settings.auto_retry}}) {
      auto& put = query(kPutSetting);
      SqlStatementUse use(put);
      if (!put.bind(1, std::string_view(name)).bind(2, value).run()) return Outcome::failed;
    }
    return Outcome::done;
  });
}

// Adds up the counters of every prepared statement; empty statements are included in the loop.
JournalWork Journal::work() const {
  JournalWork work;
  for (const auto& statement : queries_) {
    work.vm_steps += statement.vm_steps();
    work.sorts += statement.sorts();
  }
  return work;
}

}  // namespace velmar
