/*
 * Exercises the job journal against a database file on disk: jobs are created, moved through
 * running, paused and ended states, listed in pages, pruned and removed. Many tests then reopen
 * the journal with open() so that its opening pass runs again. That pass turns queued or running
 * jobs into interrupted ones and drops the task figures that belonged to a run. Some tests open
 * the file directly through SqlDatabase to count rows left in the side tables. Small JournalLimits
 * let log cutting, history pruning and a full file show up with only a handful of jobs.
 */
#include "journal/journal.h"

#include "journal/journal_schema.h"
#include "journal/sql_database.h"
#include "journal_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

namespace velmar {
namespace {

using testing_support::kOpenedAt;

// Gives the tests below their own suite name over JournalFixture; it adds no members.
class JournalTest : public testing_support::JournalFixture {};

// Every field set, with text that is not ASCII, holds a NUL or looks like SQL.
JobRecord full_job() {
  JobRecord job;
  job.url = "https://example.com/watch?v=ü'); DROP TABLE jobs;--";
  job.preset = "mp3";
  job.options = R"({"x":"é"})";
  job.state = JobState::failed;
  job.created_at = 1797502245123;
  job.started_at = 1797502246000;
  job.ended_at = 1797502300001;
  job.exit_code = 1;
  job.signal = 15;
  // The explicit length of 33 counts every byte of the literal, including the embedded NUL and the
  // 11 bytes after it; building from the literal alone would stop at the NUL.
  job.reason = std::string("ERROR: \xE2\x80\x9Cprivate\xE2\x80\x9D\n\0after a NUL", 33);
  job.hint = JobHint{"private", "Ce n'est pas public."};
  job.retry_of = 41;
  job.runs = 2;
  job.format_id = "137+140";
  // The three tasks have their optional text fields set, absent, and present but empty, so the
  // store has to keep null apart from an empty string.
  job.tasks = {
      JobTask{"3", "Café ☕", "https://i/t.jpg", "COMPLETE", 1.0, "out/Café.mp4"},
      JobTask{"4", std::nullopt, std::nullopt, "DOWNLOADING", 0.37, std::nullopt},
      JobTask{"10", "", "", "NEW", std::nullopt, ""},
  };
  return job;
}

// Everything but the url keeps its default, so create must also store and give back the unset
// fields.
JobRecord minimal_job() {
  JobRecord job;
  job.url = "u";
  return job;
}

// Takes the job by value and returns the changed copy, so a test can end a job and still keep the
// record it compares against.
JobRecord ended(JobRecord job, JobState state, std::int64_t at) {
  job.state = state;
  job.ended_at = at;
  return job;
}

TEST_F(JournalTest, OpeningMakesAPrivateFolderAndAWalFileOfTheCurrentVersion) {
  auto journal = open();
  struct stat info {};
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  // The mask 0777 drops the file type bits, so only the permission bits are compared with
  // owner-only 0700.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  SqlDatabase raw;
  ASSERT_TRUE(raw.open_file(file().string()));
  EXPECT_EQ(raw.query_text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(raw.query_int("PRAGMA user_version"), kJournalSchemaVersion);
}

TEST_F(JournalTest, CreateKeepsEveryFieldAndGetReadsItBack) {
  // create fills in job.id, so expected takes that id and must otherwise equal the original
  // exactly.
  for (const auto& original : {full_job(), minimal_job()}) {
    auto journal = open();
    auto job = original;
    ASSERT_TRUE(journal->create(job));
    auto expected = original;
    expected.id = job.id;
    EXPECT_EQ(journal->get(job.id), expected) << original.url;
    journal.reset();

    // A job that has ended reads back the same after a restart; the minimal
    // one was queued and is now interrupted (see its own test).
    if (has_ended(original.state)) EXPECT_EQ(open()->get(job.id), expected);
  }
}

TEST_F(JournalTest, ListPagesBackNewestFirst) {
  auto journal = open();
  for (int i = 1; i <= 5; ++i) create(*journal, "https://v/" + std::to_string(i));
  EXPECT_EQ(ids(journal->list(2, std::nullopt)), (std::vector<std::int64_t>{5, 4}));
  // The second argument is an exclusive upper bound on id: list(2, 4) gives 3 and 2, and list(10,
  // 1) finds nothing below id 1.
  EXPECT_EQ(ids(journal->list(2, 4)), (std::vector<std::int64_t>{3, 2}));
  EXPECT_EQ(ids(journal->list(10, 2)), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(ids(journal->list(10, 1)), (std::vector<std::int64_t>{}));
  EXPECT_EQ(ids(journal->list(1000, std::nullopt)), (std::vector<std::int64_t>{5, 4, 3, 2, 1}));
  const auto listed = journal->list(1, 3);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].url, "https://v/2");
}

TEST_F(JournalTest, EveryListingGivesEachJobItsOwnTasks) {
  auto journal = open();
  // Multiples of five get no tasks, and every other id gets two tasks whose ids embed the job id,
  // so a task listed under the wrong job fails the comparison.
  auto tasks_of = [](std::int64_t id) {
    std::vector<JobTask> tasks;
    if (id % 5 == 0) return tasks;  // some jobs have none
    for (const char* part : {"a", "b"})
      tasks.push_back(JobTask{std::to_string(id) + part, std::nullopt, std::nullopt, "COMPLETE", 1.0, std::nullopt});
    return tasks;
  };
  // Jobs 1, 6 and 13 stay queued: one among ended jobs, and the three too far
  // apart for one range read.
  const std::set<std::int64_t> queued{1, 6, 13};
  for (std::int64_t id = 1; id <= 13; ++id) {
    auto job = create(*journal, "https://v/");
    job.tasks = tasks_of(id);
    // Queued jobs receive their tasks through set_tasks, while the others receive them through
    // finish with ended_at equal to their id.
    if (queued.contains(id)) ASSERT_TRUE(journal->set_tasks(id, job.tasks));
    else ASSERT_TRUE(journal->finish(ended(job, JobState::succeeded, id), ""));
  }
  auto expect_own_tasks = [&](const std::vector<JobRecord>& jobs, std::size_t count, const char* listing) {
    EXPECT_EQ(jobs.size(), count) << listing;
    for (const auto& job : jobs) EXPECT_EQ(job.tasks, tasks_of(job.id)) << listing << ", job " << job.id;
  };
  expect_own_tasks(journal->list(100, std::nullopt), 13, "the whole history");
  expect_own_tasks(journal->list(3, 8), 3, "a page");
  // Ten ended jobs, because 3 of the 13 stay queued.
  expect_own_tasks(journal->newest_ended(100), 10, "the ended jobs, around a queued one");
  expect_own_tasks(journal->unfinished(), 3, "jobs far apart");
}

TEST_F(JournalTest, UnfinishedAndNewestEndedSelectByState) {
  auto journal = open();
  const JobState states[] = {JobState::succeeded, JobState::queued,    JobState::failed,
                             JobState::running,   JobState::cancelled, JobState::queued,
                             JobState::interrupted, JobState::paused};
  for (auto state : states) {
    JobRecord job = minimal_job();
    job.state = state;
    ASSERT_TRUE(journal->create(job));
  }
  // Ids follow the array order, so unfinished holds queued 2 and 6, running 4 and paused 8, while
  // interrupted 7 counts as ended.
  EXPECT_EQ(ids(journal->unfinished()), (std::vector<std::int64_t>{2, 4, 6, 8}));
  // newest_ended goes by descending id and stops at the count, even though succeeded 1 also
  // qualifies.
  EXPECT_EQ(ids(journal->newest_ended(3)), (std::vector<std::int64_t>{7, 5, 3}));
  EXPECT_EQ(ids(journal->newest_ended(100)), (std::vector<std::int64_t>{7, 5, 3, 1}));
}

TEST_F(JournalTest, StateChangesAreStoredAsTheyHappen) {
  auto journal = open();
  auto job = create(*journal, "https://v/1");

  // The arguments are the id, the start time and the run count; after each step the whole record
  // is compared, not just the changed field.
  ASSERT_TRUE(journal->set_running(job.id, 2000, 1));
  job.state = JobState::running;
  job.started_at = 2000;
  job.runs = 1;
  EXPECT_EQ(journal->get(job.id), job);

  job.tasks = {JobTask{"3", "A", std::nullopt, "DOWNLOADING", 0.5, std::nullopt},
               JobTask{"4", "B", std::nullopt, "NEW", std::nullopt, std::nullopt}};
  ASSERT_TRUE(journal->set_tasks(job.id, job.tasks));
  EXPECT_EQ(journal->get(job.id), job);
  job.tasks = {JobTask{"4", "B", "b.jpg", "EXTRACTING", std::nullopt, std::nullopt}};
  ASSERT_TRUE(journal->set_tasks(job.id, job.tasks));
  EXPECT_EQ(journal->get(job.id), job) << "the tasks are replaced, not added to";
  EXPECT_EQ(journal->log(job.id), std::nullopt) << "no log before the job ends";

  auto end = ended(job, JobState::failed, 3000);
  end.exit_code = 1;
  end.reason = "ERROR: Unsupported URL: https://v/1";
  end.hint = JobHint{"unsupported", "This site is not supported."};
  end.tasks = {JobTask{"4", "B", "b.jpg", "FAILED", 0.25, std::nullopt}};
  // finish stores the ended record and the log together; log returns nullopt until a finish has
  // happened.
  ASSERT_TRUE(journal->finish(end, "[velmar] starting\nERROR: Unsupported URL\n"));
  EXPECT_EQ(journal->get(job.id), end);
  EXPECT_EQ(journal->log(job.id), "[velmar] starting\nERROR: Unsupported URL\n");

  auto again = ended(end, JobState::succeeded, 4000);
  again.exit_code = 0;
  again.reason.reset();
  again.hint.reset();
  ASSERT_TRUE(journal->finish(again, ""));
  // A second finish overwrites everything: the reason and hint become null and the log becomes the
  // empty string, not nullopt.
  EXPECT_EQ(journal->get(job.id), again) << "finishing writes nulls over old values";
  EXPECT_EQ(journal->log(job.id), "");
}

TEST_F(JournalTest, FinishKeepsTheNewestPartOfALog) {
  JournalLimits limits;
  limits.max_log_bytes = 3;
  auto journal = open(limits);
  auto job = create(*journal, "https://v/1");
  // The newest three bytes start inside the first "é".
  ASSERT_TRUE(journal->finish(ended(job, JobState::failed, 2), "ab\xC3\xA9\xC3\xA9"));
  // "ab" plus two 2-byte characters is 6 bytes, and the newest 3 are A9 C3 A9; the leading A9 is a
  // continuation byte, so it is dropped and 2 bytes remain.
  EXPECT_EQ(journal->log(job.id), "\xC3\xA9");
}

TEST_F(JournalTest, ChangesToAnAbsentJobFailWithoutAConsoleLine) {
  auto journal = open();
  auto job = create(*journal, "https://v/1");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(journal->set_running(99, 1, 1));
  EXPECT_FALSE(journal->set_state(99, JobState::paused));
  EXPECT_FALSE(journal->requeue(99));
  EXPECT_FALSE(journal->set_format(99, "22"));
  EXPECT_FALSE(journal->add_partial(99, PartialStem{"./out", "A"}));
  EXPECT_FALSE(journal->set_tasks(99, {JobTask{"1", std::nullopt, std::nullopt, "NEW", std::nullopt, std::nullopt}}));
  JobRecord absent = ended(minimal_job(), JobState::failed, 1);
  absent.id = 99;
  EXPECT_FALSE(journal->finish(absent, "log"));
  EXPECT_FALSE(journal->remove(99));
  // Unlike the full-disk failure in AFailedWriteIsReportedOnceUntilAWriteSucceeds, a missing row
  // is not reported on stderr.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(journal->get(99), std::nullopt);
  EXPECT_EQ(journal->log(99), std::nullopt);
  // The failed calls also created no row: the listing still holds only the one real job.
  EXPECT_EQ(ids(journal->list(10, std::nullopt)), (std::vector<std::int64_t>{job.id}));
}

TEST_F(JournalTest, RemoveDeletesTheJobWithItsTasksAndLog) {
  auto journal = open();
  auto kept = create(*journal, "https://v/1");
  auto gone = create(*journal, "https://v/2");
  gone.tasks = {JobTask{"7", std::nullopt, std::nullopt, "COMPLETE", 1.0, "a.mp4"}};
  ASSERT_TRUE(journal->finish(ended(gone, JobState::succeeded, 5), "gone's log"));
  kept.tasks = {JobTask{"8", std::nullopt, std::nullopt, "COMPLETE", 1.0, "b.mp4"}};
  ASSERT_TRUE(journal->finish(ended(kept, JobState::succeeded, 6), "kept's log"));

  ASSERT_TRUE(journal->remove(gone.id));
  EXPECT_EQ(journal->get(gone.id), std::nullopt);
  EXPECT_EQ(journal->log(gone.id), std::nullopt);
  EXPECT_FALSE(journal->remove(gone.id)) << "a second remove finds nothing";
  EXPECT_EQ(journal->get(kept.id)->tasks, kept.tasks);
  EXPECT_EQ(journal->log(kept.id), "kept's log");
  journal.reset();

  SqlDatabase raw;
  ASSERT_TRUE(raw.open_file(file().string()));
  // Both remaining rows belong to kept, so remove also deleted gone's rows in job_tasks and
  // job_logs.
  EXPECT_EQ(raw.query_int("SELECT count(*) FROM job_tasks"), 1) << "no orphan tasks";
  EXPECT_EQ(raw.query_int("SELECT count(*) FROM job_logs"), 1) << "no orphan logs";
}

TEST_F(JournalTest, IdsAreNeverReusedAfterDeletesOrAcrossRestarts) {
  auto journal = open();
  for (int i = 0; i < 3; ++i) create(*journal, "https://v/");
  ASSERT_TRUE(journal->remove(3));
  EXPECT_EQ(create(*journal, "https://v/").id, 4);
  ASSERT_TRUE(journal->remove(4));
  journal = open();
  // Even after the highest id was removed and the journal reopened, the next id is 5, so it cannot
  // come from the largest id still present.
  EXPECT_EQ(create(*journal, "https://v/").id, 5) << "the highest id was deleted before the restart";
  for (std::int64_t id = 1; id <= 5; ++id) journal->remove(id);
  journal = open();
  EXPECT_EQ(create(*journal, "https://v/").id, 6) << "every job was deleted before the restart";
}

TEST_F(JournalTest, SettingsSurviveARestart) {
  auto journal = open();
  EXPECT_EQ(journal->settings(), (JobSettings{0, 0})) << "no limit and no automatic retry by default";
  ASSERT_TRUE(journal->save_settings(JobSettings{3}));
  // JobSettings{3} leaves its second field at zero.
  EXPECT_EQ(journal->settings(), JobSettings{3});
  ASSERT_TRUE(journal->save_settings(JobSettings{2, 4}));
  journal = open();
  EXPECT_EQ(journal->settings(), (JobSettings{2, 4}));
}

TEST_F(JournalTest, JobsLeftUnfinishedBecomeInterruptedAtOpen) {
  auto journal = open();
  auto queued = create(*journal, "https://v/queued");
  auto running = create(*journal, "https://v/running");
  // Called without a run count, unlike the other set_running calls.
  ASSERT_TRUE(journal->set_running(running.id, 1500));
  running.tasks = {JobTask{"3", "T", std::nullopt, "DOWNLOADING", 0.5, std::nullopt}};
  ASSERT_TRUE(journal->set_tasks(running.id, running.tasks));
  auto failed = create(*journal, "https://v/failed");
  failed = ended(failed, JobState::failed, 1700);
  failed.reason = "ERROR: gone";
  ASSERT_TRUE(journal->finish(failed, "log"));
  // Paused while it ran: its run's end is kept, and so is the pause.
  auto paused = create(*journal, "https://v/paused");
  ASSERT_TRUE(journal->set_running(paused.id, 1800, 1));
  paused.started_at = 1800;
  paused.runs = 1;
  paused = ended(paused, JobState::paused, 1900);
  paused.exit_code = 1;
  ASSERT_TRUE(journal->finish(paused, "paused log"));
  auto paused_queued = create(*journal, "https://v/paused-queued");
  ASSERT_TRUE(journal->set_state(paused_queued.id, JobState::paused));
  paused_queued.state = JobState::paused;
  journal.reset();

  // Interrupted jobs take this opening time as their ended_at, as checked below.
  const std::int64_t restart = kOpenedAt + 60'000;
  journal = open({}, restart);
  // Both paused jobs, the one paused after a run and the one paused while queued, come back
  // unchanged and still unfinished.
  EXPECT_EQ(journal->unfinished(), (std::vector<JobRecord>{paused, paused_queued}));
  EXPECT_EQ(journal->log(paused.id), "paused log");
  for (auto job : {queued, running}) {
    auto after = journal->get(job.id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->state, JobState::interrupted) << job.url;
    EXPECT_EQ(after->ended_at, restart) << job.url;
    EXPECT_EQ(after->reason, "Velmar was closed before this download finished") << job.url;
  }
  // Interruption keeps the start time and the last tasks, and only sets the state, the end time
  // and the reason.
  EXPECT_EQ(journal->get(running.id)->started_at, 1500);
  EXPECT_EQ(journal->get(running.id)->tasks, running.tasks) << "the last known tasks stay";
  EXPECT_EQ(journal->get(failed.id), failed) << "ended jobs are left alone";
}

// A paused job found after a restart still says how much it has; how fast
// it went and the fragment it was on belonged to a run that is gone.
TEST_F(JournalTest, TaskBytesOutliveARestartButSpeedTimeLeftAndFragmentsDoNot) {
  auto journal = open();
  auto paused = create(*journal, "https://v/paused");
  paused.state = JobState::paused;
  ASSERT_TRUE(journal->set_state(paused.id, JobState::paused));
  // The third task carries the largest int64 and zeros, so the figures that are kept must survive
  // at the edges of the 64-bit range.
  paused.tasks = {
      JobTask{"3", "Direct", std::nullopt, "DOWNLOADING", 0.3, std::nullopt, 1200000000, 3900000000, std::nullopt,
              2097152, 1292, std::nullopt, std::nullopt},
      JobTask{"4", "Stream", std::nullopt, "DOWNLOADING", std::nullopt, std::nullopt, 524288, std::nullopt,
              6990507, 1048576, 6, 3, 40},
      JobTask{"5", "Largest", std::nullopt, "FAILED", std::nullopt, std::nullopt, 9223372036854775807, 0, 0},
  };
  ASSERT_TRUE(journal->set_tasks(paused.id, paused.tasks));
  journal.reset();

  auto kept = paused.tasks;
  // These four per-run figures are expected back as null, and every other task field as it was
  // stored.
  for (auto& task : kept) task.speed = task.eta = task.fragment_index = task.fragment_count = std::nullopt;
  journal = open();
  const auto by_get = journal->get(paused.id);
  ASSERT_TRUE(by_get);
  const auto listed = journal->list(10, std::nullopt);
  ASSERT_EQ(listed.size(), 1u);
  const auto unfinished = journal->unfinished();
  ASSERT_EQ(unfinished.size(), 1u);
  // get, list and unfinished must all drop the same figures, since each one reads the tasks.
  for (const auto* tasks : {&by_get->tasks, &listed[0].tasks, &unfinished[0].tasks}) EXPECT_EQ(*tasks, kept);
}

TEST_F(JournalTest, AResumedJobKeepsItsFirstStartAndLosesItsLastRunsEnd) {
  auto journal = open();
  auto job = create(*journal, "https://v/1");
  ASSERT_TRUE(journal->set_running(job.id, 2000, 1));
  job.started_at = 2000;
  job.runs = 1;
  ASSERT_TRUE(journal->set_format(job.id, "137+140"));
  job.format_id = "137+140";
  job = ended(job, JobState::failed, 3000);
  job.exit_code = 1;
  job.signal = 2;
  job.reason = "ERROR: gone";
  job.hint = JobHint{"network", "Check the connection."};
  ASSERT_TRUE(journal->finish(job, "first run"));

  // requeue clears the end time, exit code, signal, reason and hint, but keeps the start time, the
  // run count and format_id.
  ASSERT_TRUE(journal->requeue(job.id));
  JobRecord queued = job;
  queued.state = JobState::queued;
  queued.ended_at.reset();
  queued.exit_code.reset();
  queued.signal.reset();
  queued.reason.reset();
  queued.hint.reset();
  EXPECT_EQ(journal->get(job.id), queued);
  EXPECT_EQ(journal->log(job.id), "first run") << "the log stays until the next run ends";

  ASSERT_TRUE(journal->set_running(job.id, 2000, 2));
  queued.state = JobState::running;
  queued.runs = 2;
  EXPECT_EQ(journal->get(job.id), queued);
  // Passing nullopt clears the stored format.
  ASSERT_TRUE(journal->set_format(job.id, std::nullopt));
  EXPECT_EQ(journal->get(job.id)->format_id, std::nullopt);
}

TEST_F(JournalTest, PartialStemsOutliveARestartAndGoWithTheirJob) {
  auto journal = open();
  auto job = create(*journal, "https://v/1");
  auto other = create(*journal, "https://v/2");
  // The third stem repeats the first, and partials returns all three in the order they were added,
  // so duplicates are kept.
  const std::vector<PartialStem> stems{{"./out", "Café ☕"}, {"./out/List", "It's 'quoted'"}, {"./out", "Café ☕"}};
  for (const auto& stem : stems) ASSERT_TRUE(journal->add_partial(job.id, stem));
  ASSERT_TRUE(journal->add_partial(other.id, PartialStem{"./out", "Other"}));
  EXPECT_EQ(journal->partials(job.id), stems);
  journal.reset();

  journal = open();
  EXPECT_EQ(journal->partials(job.id), stems) << "kept in order across a restart";
  ASSERT_TRUE(journal->clear_partials(job.id));
  EXPECT_EQ(journal->partials(job.id), std::vector<PartialStem>{});
  ASSERT_TRUE(journal->add_partial(job.id, PartialStem{"./out", "Again"}));
  EXPECT_EQ(journal->partials(job.id), (std::vector<PartialStem>{{"./out", "Again"}}));
  // Removing the job also clears its stems, while the other job's stem stays; the raw count below
  // confirms this.
  ASSERT_TRUE(journal->remove(job.id));
  EXPECT_EQ(journal->partials(job.id), std::vector<PartialStem>{});
  EXPECT_EQ(journal->partials(other.id), (std::vector<PartialStem>{{"./out", "Other"}}));
  journal.reset();

  SqlDatabase raw;
  ASSERT_TRUE(raw.open_file(file().string()));
  EXPECT_EQ(raw.query_int("SELECT count(*) FROM job_partials"), 1) << "no orphan stems";
}

TEST_F(JournalTest, HistoryKeepsTheNewestEndedJobsAndTheirLogs) {
  JournalLimits limits;
  // At most three ended jobs and two logs are kept, and pruning runs only on every fourth end.
  limits.kept_ended_jobs = 3;
  limits.kept_logs = 2;
  limits.ends_between_prunes = 4;
  auto journal = open(limits);
  create(*journal, "https://v/waiting");  // id 1, never ends in this run
  for (int i = 2; i <= 9; ++i) create(*journal, "https://v/" + std::to_string(i));
  auto paused = create(*journal, "https://v/paused");  // id 10, paused for good
  ASSERT_TRUE(journal->set_state(paused.id, JobState::paused));
  auto finish = [&](std::int64_t id) {
    auto job = *journal->get(id);
    ASSERT_TRUE(journal->finish(ended(job, JobState::succeeded, id), "log " + std::to_string(id)));
  };
  auto logged = [&] {
    std::vector<std::int64_t> out;
    for (std::int64_t id = 1; id <= 10; ++id)
      if (journal->log(id)) out.push_back(id);
    return out;
  };
  using Ids = std::vector<std::int64_t>;

  for (std::int64_t id = 2; id <= 5; ++id) finish(id);
  // Ends 2 to 5 reach four: of the ended jobs 2, 3, 4 and 5 the newest three stay, so 2 goes, and
  // the logs of 4 and 5 stay.
  EXPECT_EQ(ids(journal->list(100, std::nullopt)), (Ids{10, 9, 8, 7, 6, 5, 4, 3, 1}))
      << "the fourth end pruned the oldest ended job, and no unfinished one";
  EXPECT_EQ(logged(), (Ids{4, 5}));

  for (std::int64_t id = 6; id <= 8; ++id) finish(id);
  // Ends 6 to 8 are only three since the last prune, so all six ended jobs remain.
  EXPECT_EQ(ids(journal->newest_ended(100)), (Ids{8, 7, 6, 5, 4, 3})) << "not pruned on every end";

  finish(9);
  // End 9 is the fourth since the last prune: ended jobs 3 to 9 are cut to 9, 8 and 7, and only
  // the logs of 8 and 9 remain.
  EXPECT_EQ(ids(journal->list(100, std::nullopt)), (Ids{10, 9, 8, 7, 1}));
  EXPECT_EQ(logged(), (Ids{8, 9}));
  EXPECT_EQ(create(*journal, "https://v/11").id, 11) << "pruned ids are not reused";
  ASSERT_TRUE(journal->remove(11));
  journal.reset();

  // At the next open job 1 is interrupted, and so is ended and old enough to
  // go; the paused job stays, as old as it is.
  journal = open(limits);
  // Job 1 is interrupted when the journal opens and is then pruned with the other ended jobs,
  // while paused job 10 is kept.
  EXPECT_EQ(ids(journal->list(100, std::nullopt)), (Ids{10, 9, 8, 7}));
}

TEST_F(JournalTest, AFailedWriteIsReportedOnceUntilAWriteSucceeds) {
  JournalLimits limits;
  // Forty pages of 4096 bytes is the 160 KiB the comment gives, well below the 300000-byte log.
  limits.max_file_pages = 40;  // 160 KiB: a full disk, as far as SQLite can tell
  auto journal = open(limits);
  const std::string big_log(300'000, 'x');
  auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };

  testing::internal::CaptureStderr();
  auto first = create(*journal, "https://v/1");
  // The same failing finish is repeated, yet only one stderr line is expected below.
  EXPECT_FALSE(journal->finish(ended(first, JobState::succeeded, 2), big_log));
  EXPECT_FALSE(journal->finish(ended(first, JobState::succeeded, 2), big_log));
  EXPECT_EQ(journal->get(first.id), first) << "the failed end left the job as it was";
  EXPECT_EQ(journal->log(first.id), std::nullopt);
  auto one_line = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines(one_line), 1) << one_line;
  // The message names the journal file and the SQLite error text for a full database.
  EXPECT_NE(one_line.find("velmar: the journal " + file().string() + " failed (database or disk is full)"),
            std::string::npos)
      << one_line;

  testing::internal::CaptureStderr();
  auto second = create(*journal, "https://v/2");  // succeeds, so the next failure is news again
  EXPECT_EQ(second.id, first.id + 1);
  JobRecord filler;
  filler.url = std::string(3000, 'u');
  bool full = false;
  // Each 3000-byte url uses up space, so within 200 creates (about 600 KB) the 160 KiB limit is
  // reached.
  for (int i = 0; i < 200 && !full; ++i) full = !journal->create(filler);
  ASSERT_TRUE(full);
  const auto failed_id = filler.id;
  EXPECT_FALSE(journal->create(filler));
  // Both failed creates advanced the id, so failed_id and failed_id + 1 are both used up without
  // rows.
  EXPECT_EQ(filler.id, failed_id + 1) << "a failed create still takes an id of its own";
  EXPECT_EQ(journal->get(failed_id), std::nullopt);
  EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), 1);

  testing::internal::CaptureStderr();
  // Removes the fillers that were written, which frees room for the next create.
  for (std::int64_t id = second.id + 1; id < failed_id; ++id) ASSERT_TRUE(journal->remove(id));
  auto after = create(*journal, "https://v/after");
  // The next id follows the two used up by failed creates, and since no write fails, nothing is
  // printed.
  EXPECT_EQ(after.id, failed_id + 2);
  EXPECT_EQ(journal->get(after.id), after);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(JournalTest, ListingDoesTheSameWorkWhateverTheHistoryHolds) {
  auto journal = open();
  create(*journal, "https://v/queued");
  auto add_ended = [&](int count) {
    for (int i = 0; i < count; ++i) {
      auto job = create(*journal, "https://v/ended");
      job.tasks = {JobTask{"1", "t", std::nullopt, "COMPLETE", 1.0, "a.mp4"}};
      ASSERT_TRUE(journal->finish(ended(job, JobState::succeeded, 5), "log"));
    }
  };
  auto work_of_listing = [&] {
    const auto before = journal->work();
    EXPECT_EQ(journal->list(10, std::nullopt).size(), 10u);
    EXPECT_EQ(journal->list(10, 15).size(), 10u);
    EXPECT_EQ(journal->newest_ended(10).size(), 10u);
    EXPECT_EQ(journal->unfinished().size(), 1u);
    EXPECT_TRUE(journal->get(12));
    const auto after = journal->work();
    // Returns the change in the journal's vm_steps and sorts counters across the five reads, so
    // only the listing's own work is compared.
    return JournalWork{after.vm_steps - before.vm_steps, after.sorts - before.sorts};
  };
  // Thirty ended jobs plus the queued one are enough to fill every page of ten; a hundred and
  // twenty more are added next.
  add_ended(30);
  const auto small = work_of_listing();
  add_ended(120);
  const auto large = work_of_listing();
  EXPECT_EQ(small.sorts, 0) << "every order comes from an index";
  EXPECT_EQ(large.sorts, 0);
  // With almost five times as many jobs, the listing may cost at most 10 per cent more steps.
  EXPECT_LE(large.vm_steps, small.vm_steps + small.vm_steps / 10)
      << "listing reads a bounded number of rows, however many jobs there are";
}

}  // namespace
}  // namespace velmar
