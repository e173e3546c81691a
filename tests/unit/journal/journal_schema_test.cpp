// Each schema step, from a file of the version before it.
#include "journal/journal_schema.h"

#include "journal/journal.h"
#include "journal/sql_database.h"
#include "journal_fixture.h"

#include <gtest/gtest.h>

#include <cctype>

namespace velmar {
namespace {

// Each test builds a file of an older schema version by raw SQL, opens it through the journal so
// it migrates, and checks both the migrated rows and the resulting file.
class JournalSchema : public testing_support::JournalFixture {
 protected:
  /// The schema's SQL as SQLite keeps it, with the layout of the source
  /// text taken out, for comparing two files.
  static std::string schema_of(const std::filesystem::path& path) {
    SqlDatabase raw;
    EXPECT_TRUE(raw.open_file(path.string()));
    // Ordering by name makes the result independent of the order in which the tables and indexes
    // were created.
    const auto sql =
        raw.query_text("SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master ORDER BY name)");
    std::string out;
    // Runs of whitespace become one space, and spaces are dropped at the start, after '(' or ','
    // and before ')'. For example, "t( a ,\n b )" becomes "t(a ,b)". A database with no schema
    // yields an empty string.
    for (char c : sql.value_or("")) {
      const bool space = std::isspace(static_cast<unsigned char>(c));
      if (space && (out.empty() || out.back() == ' ' || out.back() == '(' || out.back() == ',')) continue;
      if (c == ')' && !out.empty() && out.back() == ' ') out.pop_back();
      out += space ? ' ' : c;
    }
    return out;
  }
};

// A version-1 file as Velmar wrote it then: logs inline, no partial indexes.
constexpr const char* kVersion1 = R"sql(
  CREATE TABLE jobs(
    id INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT NOT NULL, preset TEXT, options TEXT NOT NULL,
    state TEXT NOT NULL, created_at INTEGER NOT NULL, started_at INTEGER, ended_at INTEGER,
    exit_code INTEGER, signal INTEGER, reason TEXT, hint_kind TEXT, hint_text TEXT,
    retry_of INTEGER, log TEXT);
  CREATE TABLE job_tasks(
    job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE, position INTEGER NOT NULL,
    task_id TEXT NOT NULL, title TEXT, thumbnail TEXT, status TEXT NOT NULL, progress REAL,
    result_path TEXT, PRIMARY KEY(job_id, position)) WITHOUT ROWID;
  CREATE TABLE settings(name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
  INSERT INTO jobs VALUES(1, 'https://a/1', 'mp3', '{}', 'succeeded', 1000, 1100, 1200, 0, NULL,
                          NULL, NULL, NULL, NULL, 'log one');
  INSERT INTO jobs VALUES(2, 'https://a/2', NULL, '{"k":1}', 'failed', 2000, 2100, 2200, 1, 15,
                          'ERROR: nope', 'unsupported', 'Not supported.', 1, 'log two é');
  INSERT INTO jobs VALUES(4, 'https://a/4', NULL, '{}', 'running', 4000, 4100, NULL, NULL, NULL,
                          NULL, NULL, NULL, NULL, NULL);
  INSERT INTO jobs VALUES(9, 'https://a/9', NULL, '{}', 'failed', 9000, NULL, 9100, NULL, NULL,
                          NULL, NULL, NULL, NULL, 'deleted');
  DELETE FROM jobs WHERE id = 9;
  INSERT INTO job_tasks VALUES(1, 0, '3', 'Title', 'thumb.jpg', 'COMPLETE', 1.0, 'a.mp4');
  INSERT INTO job_tasks VALUES(1, 1, '5', NULL, NULL, 'FAILED', 0.25, NULL);
  INSERT INTO job_tasks VALUES(4, 0, '7', NULL, NULL, 'DOWNLOADING', 0.5, NULL);
  INSERT INTO settings VALUES('max_parallel_jobs', 2);
  PRAGMA user_version = 1;
)sql";

// Checks that a version-1 file migrates with its rows, tasks, logs and settings intact.
TEST_F(JournalSchema, Version1MigratesWithItsRowsIntact) {
  std::filesystem::create_directories(folder());
  {
    SqlDatabase raw;
    ASSERT_TRUE(raw.open_file(file().string()));
    // WAL mode is set before the old schema is written, so the migration runs on a file in that
    // mode.
    ASSERT_TRUE(raw.execute("PRAGMA journal_mode = WAL"));
    ASSERT_TRUE(raw.execute(kVersion1)) << raw.last_error();
  }
  // Opening at time 5000 makes 5000 the end time of any job that the open marks as interrupted.
  auto journal = open({}, 5000);

  JobRecord first;
  first.id = 1;
  first.url = "https://a/1";
  first.preset = "mp3";
  first.state = JobState::succeeded;
  first.created_at = 1000;
  first.started_at = 1100;
  first.ended_at = 1200;
  first.exit_code = 0;
  first.runs = 1;  // it started
  first.tasks = {JobTask{"3", "Title", "thumb.jpg", "COMPLETE", 1.0, "a.mp4"},
                 JobTask{"5", std::nullopt, std::nullopt, "FAILED", 0.25, std::nullopt}};
  // The test expects the row to come back field for field, with tasks in position order and
  // default options.
  EXPECT_EQ(journal->get(1), first);

  JobRecord second;
  second.id = 2;
  second.url = "https://a/2";
  second.options = R"({"k":1})";
  second.state = JobState::failed;
  second.created_at = 2000;
  second.started_at = 2100;
  second.ended_at = 2200;
  second.exit_code = 1;
  second.signal = 15;
  second.reason = "ERROR: nope";
  second.hint = JobHint{"unsupported", "Not supported."};
  second.retry_of = 1;
  second.runs = 1;
  EXPECT_EQ(journal->get(2), second);

  // Job 4 was running when the file was last written. Opening marks it interrupted, sets its end
  // time to the open time and keeps its last known tasks.
  const auto running = journal->get(4);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->state, JobState::interrupted);
  EXPECT_EQ(running->ended_at, 5000);
  const std::vector<JobTask> last_known{JobTask{"7", std::nullopt, std::nullopt, "DOWNLOADING", 0.5, std::nullopt}};
  EXPECT_EQ(running->tasks, last_known);

  EXPECT_EQ(journal->log(1), "log one");
  EXPECT_EQ(journal->log(2), "log two é");
  // Job 4's log was NULL in version 1, so no log is reported for it.
  EXPECT_EQ(journal->log(4), std::nullopt);
  EXPECT_EQ(journal->settings(), JobSettings{2});
  // Job 9 was inserted and then deleted, so AUTOINCREMENT has already used id 9 and the next id is
  // 10.
  EXPECT_EQ(create(*journal, "https://a/10").id, 10) << "job 9 was deleted in version 1";
  // The journal is closed so the raw connection below sees the finished file.
  journal.reset();

  SqlDatabase raw;
  ASSERT_TRUE(raw.open_file(file().string()));
  EXPECT_EQ(raw.query_int("PRAGMA user_version"), kJournalSchemaVersion);
  EXPECT_EQ(raw.query_int("SELECT count(*) FROM pragma_table_info('jobs') WHERE name = 'log'"), 0)
      << "the logs moved out of the job rows";
  EXPECT_EQ(raw.query_text("PRAGMA integrity_check"), "ok");
  // An empty foreign-key check means every task and log row still points at an existing job.
  EXPECT_EQ(raw.query_int("SELECT count(*) FROM pragma_foreign_key_check"), 0);
}

// A version-2 file as Velmar wrote it then (version 1's tables, the log
// moved out by step 2): no runs, no kept formats or partial files, and
// partial indexes that know nothing of paused jobs.
constexpr const char* kVersion2 = R"sql(
  CREATE TABLE jobs(
    id INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT NOT NULL, preset TEXT, options TEXT NOT NULL,
    state TEXT NOT NULL, created_at INTEGER NOT NULL, started_at INTEGER, ended_at INTEGER,
    exit_code INTEGER, signal INTEGER, reason TEXT, hint_kind TEXT, hint_text TEXT,
    retry_of INTEGER);
  CREATE TABLE job_tasks(
    job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE, position INTEGER NOT NULL,
    task_id TEXT NOT NULL, title TEXT, thumbnail TEXT, status TEXT NOT NULL, progress REAL,
    result_path TEXT, PRIMARY KEY(job_id, position)) WITHOUT ROWID;
  CREATE TABLE settings(name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
  CREATE TABLE job_logs(
    job_id INTEGER PRIMARY KEY REFERENCES jobs(id) ON DELETE CASCADE, text TEXT NOT NULL);
  CREATE INDEX jobs_unfinished ON jobs(id) WHERE state IN ('queued', 'running');
  CREATE INDEX jobs_ended ON jobs(id) WHERE state NOT IN ('queued', 'running');
  INSERT INTO jobs VALUES(1, 'https://a/1', 'mp3', '{}', 'succeeded', 1000, 1100, 1200, 0, NULL,
                          NULL, NULL, NULL, NULL);
  INSERT INTO jobs VALUES(2, 'https://a/2', NULL, '{"k":1}', 'failed', 2000, NULL, 2200, NULL, NULL,
                          'Cannot start', NULL, NULL, NULL);
  INSERT INTO jobs VALUES(3, 'https://a/3', NULL, '{}', 'running', 3000, 3100, NULL, NULL, NULL,
                          NULL, NULL, NULL, NULL);
  INSERT INTO jobs VALUES(4, 'https://a/4', NULL, '{}', 'queued', 4000, NULL, NULL, NULL, NULL,
                          NULL, NULL, NULL, NULL);
  INSERT INTO job_tasks VALUES(1, 0, '3', 'Title', NULL, 'COMPLETE', 1.0, 'a.mp4');
  INSERT INTO job_logs VALUES(1, 'log one');
  INSERT INTO settings VALUES('max_parallel_jobs', 3);
  PRAGMA user_version = 2;
)sql";

// Checks that a version-2 file gains its run count from whether each job had a start time.
TEST_F(JournalSchema, Version2MigratesCountingTheRunsOfJobsThatStarted) {
  std::filesystem::create_directories(folder());
  {
    SqlDatabase raw;
    ASSERT_TRUE(raw.open_file(file().string()));
    ASSERT_TRUE(raw.execute("PRAGMA journal_mode = WAL"));
    ASSERT_TRUE(raw.execute(kVersion2)) << raw.last_error();
  }
  auto journal = open({}, 5000);

  JobRecord first;
  first.id = 1;
  first.url = "https://a/1";
  first.preset = "mp3";
  first.state = JobState::succeeded;
  first.created_at = 1000;
  first.started_at = 1100;
  first.ended_at = 1200;
  first.exit_code = 0;
  first.runs = 1;
  first.tasks = {JobTask{"3", "Title", std::nullopt, "COMPLETE", 1.0, "a.mp4"}};
  EXPECT_EQ(journal->get(1), first);
  EXPECT_EQ(journal->log(1), "log one");

  // Job 2 has no start time, so it counts 0 runs and has no format, even though it ended as
  // failed.
  const auto never_started = journal->get(2);
  ASSERT_TRUE(never_started);
  EXPECT_EQ(never_started->runs, 0);
  EXPECT_EQ(never_started->format_id, std::nullopt);
  EXPECT_EQ(never_started->reason, "Cannot start");
  // Job 3 was running and job 4 was queued. Both become interrupted, but only job 3 had a start
  // time, so it counts one run and job 4 counts none.
  for (std::int64_t id : {3, 4}) {
    const auto unfinished = journal->get(id);
    ASSERT_TRUE(unfinished);
    EXPECT_EQ(unfinished->state, JobState::interrupted) << id;
    EXPECT_EQ(unfinished->runs, id == 3 ? 1 : 0) << id;
  }
  // Jobs carried over from version 2 have no partial files recorded.
  EXPECT_EQ(journal->partials(1), std::vector<PartialStem>{});
  EXPECT_EQ(journal->settings(), JobSettings{3});

  // The new states and tables work on the migrated file.
  auto job = create(*journal, "https://a/5");
  // These calls use the paused state and the partials table, neither of which version 2 had.
  ASSERT_TRUE(journal->set_state(job.id, JobState::paused));
  ASSERT_TRUE(journal->add_partial(job.id, PartialStem{"./out", "Video"}));
  // The new job is now the only unfinished one, because jobs 3 and 4 were marked interrupted when
  // the file was opened.
  EXPECT_EQ(ids(journal->unfinished()), (std::vector<std::int64_t>{job.id}));
  // Ended jobs are listed newest first by id, and the interrupted jobs 4 and 3 count as ended.
  EXPECT_EQ(ids(journal->newest_ended(10)), (std::vector<std::int64_t>{4, 3, 2, 1}));
  journal.reset();

  SqlDatabase raw;
  ASSERT_TRUE(raw.open_file(file().string()));
  EXPECT_EQ(raw.query_int("PRAGMA user_version"), kJournalSchemaVersion);
  // Adding a partial stem leaves the jobs folder column null on every row.
  EXPECT_EQ(raw.query_int("SELECT count(*) FROM jobs WHERE folder IS NOT NULL"), 0) << "null: ./out";
  EXPECT_EQ(raw.query_text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(raw.query_int("SELECT count(*) FROM pragma_foreign_key_check"), 0);
}

// A version-3 file as Velmar wrote it then (step 3's runs, formats, folders
// and partial files): tasks without their byte counts.
constexpr const char* kVersion3 = R"sql(
  CREATE TABLE jobs(
    id INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT NOT NULL, preset TEXT, options TEXT NOT NULL,
    state TEXT NOT NULL, created_at INTEGER NOT NULL, started_at INTEGER, ended_at INTEGER,
    exit_code INTEGER, signal INTEGER, reason TEXT, hint_kind TEXT, hint_text TEXT,
    retry_of INTEGER, runs INTEGER NOT NULL DEFAULT 0, format_id TEXT, folder TEXT);
  CREATE TABLE job_tasks(
    job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE, position INTEGER NOT NULL,
    task_id TEXT NOT NULL, title TEXT, thumbnail TEXT, status TEXT NOT NULL, progress REAL,
    result_path TEXT, PRIMARY KEY(job_id, position)) WITHOUT ROWID;
  CREATE TABLE settings(name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
  CREATE TABLE job_logs(
    job_id INTEGER PRIMARY KEY REFERENCES jobs(id) ON DELETE CASCADE, text TEXT NOT NULL);
  CREATE TABLE job_partials(
    job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE, position INTEGER NOT NULL,
    folder TEXT NOT NULL, stem TEXT NOT NULL, PRIMARY KEY(job_id, position)) WITHOUT ROWID;
  CREATE INDEX jobs_unfinished ON jobs(id) WHERE state IN ('queued', 'running', 'paused');
  CREATE INDEX jobs_ended ON jobs(id) WHERE state NOT IN ('queued', 'running', 'paused');
  INSERT INTO jobs VALUES(1, 'https://a/1', 'mp3', '{}', 'succeeded', 1000, 1100, 1200, 0, NULL,
                          NULL, NULL, NULL, NULL, 1, '251', NULL);
  INSERT INTO jobs VALUES(2, 'https://a/2', NULL, '{}', 'paused', 2000, 2100, 2200, 1, NULL,
                          'Paused', NULL, NULL, NULL, 2, '137+140', NULL);
  INSERT INTO job_tasks VALUES(1, 0, '3', 'Title', NULL, 'COMPLETE', 1.0, 'a.mp3');
  INSERT INTO job_tasks VALUES(2, 0, '8', 'Long', 't.jpg', 'DOWNLOADING', 0.5, NULL);
  INSERT INTO job_partials VALUES(2, 0, './out', 'Long [x]');
  INSERT INTO job_logs VALUES(2, 'paused log');
  INSERT INTO settings VALUES('max_parallel_jobs', 4);
  PRAGMA user_version = 3;
)sql";

// Checks that a version-3 file keeps its paused job and that its tasks can store byte counts after
// migration.
TEST_F(JournalSchema, Version3MigratesWithTasksThatKeepTheirBytesFromNowOn) {
  std::filesystem::create_directories(folder());
  {
    SqlDatabase raw;
    ASSERT_TRUE(raw.open_file(file().string()));
    ASSERT_TRUE(raw.execute("PRAGMA journal_mode = WAL"));
    ASSERT_TRUE(raw.execute(kVersion3)) << raw.last_error();
  }
  auto journal = open({}, 5000);

  // A paused job is not marked interrupted by the open. It keeps its state, its run count and its
  // format.
  JobRecord paused;
  paused.id = 2;
  paused.url = "https://a/2";
  paused.state = JobState::paused;
  paused.created_at = 2000;
  paused.started_at = 2100;
  paused.ended_at = 2200;
  paused.exit_code = 1;
  paused.reason = "Paused";
  paused.runs = 2;
  paused.format_id = "137+140";
  paused.tasks = {JobTask{"8", "Long", "t.jpg", "DOWNLOADING", 0.5, std::nullopt}};
  // The tasks have no byte counts, because version 3 had no columns for them.
  EXPECT_EQ(journal->get(2), paused) << "no bytes known for tasks of before";
  EXPECT_EQ(journal->unfinished(), std::vector<JobRecord>{paused});
  EXPECT_EQ(journal->partials(2), (std::vector<PartialStem>{{"./out", "Long [x]"}}));
  EXPECT_EQ(journal->log(2), "paused log");
  EXPECT_EQ(journal->settings(), JobSettings{4});
  const auto first = journal->get(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->format_id, "251");
  EXPECT_EQ(first->tasks, (std::vector<JobTask>{JobTask{"3", "Title", std::nullopt, "COMPLETE", 1.0, "a.mp3"}}));

  // The migrated file keeps the bytes of tasks written from now on.
  paused.tasks[0].downloaded_bytes = 1200000000;
  // 3900000000 is above the signed 32-bit range, so storing it shows that the byte counts are kept
  // as 64-bit values.
  paused.tasks[0].total_bytes = 3900000000;
  paused.tasks[0].total_bytes_estimate = 3900000001;
  ASSERT_TRUE(journal->set_tasks(2, paused.tasks));
  journal.reset();
  // Reopening at a later time shows that the byte counts were stored, and that the paused job
  // survives a second open unchanged.
  journal = open({}, 6000);
  EXPECT_EQ(journal->get(2), paused);
  journal.reset();

  SqlDatabase raw;
  ASSERT_TRUE(raw.open_file(file().string()));
  EXPECT_EQ(raw.query_int("PRAGMA user_version"), kJournalSchemaVersion);
  EXPECT_EQ(raw.query_text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(raw.query_int("SELECT count(*) FROM pragma_foreign_key_check"), 0);
}

class MigratedSchema : public JournalSchema, public testing::WithParamInterface<const char*> {};

// Builds a fresh file through open, and migrates an old file in another folder by calling
// update_journal_schema directly. The two normalized schemas must then match.
TEST_P(MigratedSchema, AMigratedFileHasTheSchemaOfANewOne) {
  open();
  testing_support::ScratchFolder other;
  const auto old_file = other.path() / "jobs.db";
  {
    SqlDatabase raw;
    ASSERT_TRUE(raw.open_file(old_file.string()));
    ASSERT_TRUE(raw.execute(GetParam()));
    // SchemaUpdate::current means the file has been brought to the newest version.
    ASSERT_EQ(update_journal_schema(raw), SchemaUpdate::current) << raw.last_error();
  }
  EXPECT_EQ(schema_of(old_file), schema_of(file()));
  EXPECT_NE(schema_of(file()).find("jobs_ended"), std::string::npos);
  // After normalization the index condition reads "IN ('queued','running','paused')", because
  // spaces after commas are dropped. This proves the new jobs_ended index includes paused jobs.
  EXPECT_NE(schema_of(file()).find("'running','paused')"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(FromEachVersion, MigratedSchema, testing::Values(kVersion1, kVersion2, kVersion3),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // The index in the parameter list is 0-based, so the three cases are
                           // named version1 to version3, matching the schema each one starts from.
                           return "version" + std::to_string(info.index + 1);
                         });

}  // namespace
}  // namespace velmar
