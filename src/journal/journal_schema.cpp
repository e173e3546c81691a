#include "journal/journal_schema.h"

#include <array>

namespace velmar {
namespace {

// Step N takes a file from version N to N + 1. A step, once released, never
// changes: files of that version exist.
constexpr std::array<const char*, kJournalSchemaVersion> kSteps{
    // 1: jobs with their log inline, their tasks, and the settings.
    R"sql(
      CREATE TABLE jobs(
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        url TEXT NOT NULL,
        preset TEXT,
        options TEXT NOT NULL,
        state TEXT NOT NULL,
        created_at INTEGER NOT NULL,
        started_at INTEGER,
        ended_at INTEGER,
        exit_code INTEGER,
        signal INTEGER,
        reason TEXT,
        hint_kind TEXT,
        hint_text TEXT,
        retry_of INTEGER,
        log TEXT);
      CREATE TABLE job_tasks(
        job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
        position INTEGER NOT NULL,
        task_id TEXT NOT NULL,
        title TEXT,
        thumbnail TEXT,
        status TEXT NOT NULL,
        progress REAL,
        result_path TEXT,
        PRIMARY KEY(job_id, position)) WITHOUT ROWID;
      CREATE TABLE settings(
        name TEXT PRIMARY KEY,
        value INTEGER NOT NULL) WITHOUT ROWID;
    )sql",
    // 2: logs in a table of their own, so listing reads only dense job rows
    // and the log cap deletes without rewriting them; partial indexes for the
    // unfinished jobs and for the ended ones the history and its cap walk.
    R"sql(
      CREATE TABLE job_logs(
        job_id INTEGER PRIMARY KEY REFERENCES jobs(id) ON DELETE CASCADE,
        text TEXT NOT NULL);
      INSERT INTO job_logs(job_id, text) SELECT id, log FROM jobs WHERE log IS NOT NULL;
      ALTER TABLE jobs DROP COLUMN log;
      CREATE INDEX jobs_unfinished ON jobs(id) WHERE state IN ('queued', 'running');
      CREATE INDEX jobs_ended ON jobs(id) WHERE state NOT IN ('queued', 'running');
    )sql",
    // 3: jobs that pause and resume. A job counts its runs (one for every job
    // that started before); a single video keeps the format its first run
    // chose; the stems of a job's partial files outlive the run that made
    // them; a paused job is unfinished, so the partial indexes take it in.
    // `folder` is for a job's own output folder (null: ./out), which nothing
    // reads or writes yet.
    R"sql(
      ALTER TABLE jobs ADD COLUMN runs INTEGER NOT NULL DEFAULT 0;
      UPDATE jobs SET runs = 1 WHERE started_at IS NOT NULL;
      ALTER TABLE jobs ADD COLUMN format_id TEXT;
      ALTER TABLE jobs ADD COLUMN folder TEXT;
      CREATE TABLE job_partials(
        job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
        position INTEGER NOT NULL,
        folder TEXT NOT NULL,
        stem TEXT NOT NULL,
        PRIMARY KEY(job_id, position)) WITHOUT ROWID;
      DROP INDEX jobs_unfinished;
      DROP INDEX jobs_ended;
      CREATE INDEX jobs_unfinished ON jobs(id) WHERE state IN ('queued', 'running', 'paused');
      CREATE INDEX jobs_ended ON jobs(id) WHERE state NOT IN ('queued', 'running', 'paused');
    )sql",
    // 4: a task's bytes so far and its total (exact or estimated), so that a
    // paused job found after a restart still tells how much it has. Tasks of
    // before have none.
    R"sql(
      ALTER TABLE job_tasks ADD COLUMN downloaded_bytes INTEGER;
      ALTER TABLE job_tasks ADD COLUMN total_bytes INTEGER;
      ALTER TABLE job_tasks ADD COLUMN total_bytes_estimate INTEGER;
    )sql",
};

constexpr std::array<const char*, kJournalSchemaVersion + 1> kSetVersion{
    "PRAGMA user_version = 0", "PRAGMA user_version = 1", "PRAGMA user_version = 2", "PRAGMA user_version = 3",
    "PRAGMA user_version = 4"};

}  // namespace

SchemaUpdate update_journal_schema(SqlDatabase& db) {
  const auto version = db.query_int("PRAGMA user_version");
  if (!version) return SchemaUpdate::failed;
  if (*version < 0 || *version > kJournalSchemaVersion) return SchemaUpdate::unknown_version;
  for (auto step = *version; step < kJournalSchemaVersion; ++step) {
    SqlTransaction transaction(db);
    if (!transaction.begun() || !db.execute(kSteps[step]) || !db.execute(kSetVersion[step + 1]) ||
        !transaction.commit())
      return SchemaUpdate::failed;
  }
  return SchemaUpdate::current;
}

}  // namespace velmar
