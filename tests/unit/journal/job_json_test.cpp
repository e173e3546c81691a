/*
 * Checks that job_json renders a JobRecord as one exact JSON text, and that jobs_list_json wraps
 * such texts in a list. full_job fills every field with awkward values: quotes, control
 * characters, non-ASCII text, the largest 64-bit byte count and tasks with absent values.
 * kFullJson holds the exact text expected for it. minimal_job keeps the defaults and is paired
 * with kMinimalJson. Because the comparison is byte for byte, the key order, the number spellings
 * and the escapes are all fixed by these strings.
 */
#include "journal/job_json.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <limits>

namespace velmar {
namespace {

// Every field is set, so each key in kFullJson carries a real value and not null.
JobRecord full_job() {
  JobRecord job;
  job.id = 12;
  // The embedded quotes must come out escaped as \" in the url value.
  job.url = "https://example.com/watch?v=1&list=\"x\"";
  job.preset = "mp3";
  job.options = R"({"a":1})";
  job.state = JobState::failed;
  // These are epoch milliseconds. They are rendered as UTC timestamp strings with exactly three
  // fraction digits, so the .123, .000 and .001 endings test the zero padding.
  job.created_at = 1797502245123;
  job.started_at = 1797502246000;
  job.ended_at = 1797502300001;
  job.exit_code = 1;
  job.signal = 15;
  job.reason = "ERROR: Private video\n\tSign in \\ \x01";
  job.hint = JobHint{"sign-in", "Sign in to see this video."};
  job.retry_of = 7;
  job.runs = 3;
  job.format_id = "137+140";  // not shown
  job.live_tasks = true;
  job.root_task_id = "2";
  // The task fields are given in order: id, title, thumbnail, status, progress, result path,
  // downloaded, total and estimated bytes, speed, eta, fragment index and count. Task 4's progress
  // of 1.0 must print as "1.0", not "1". Task 6 pairs the largest int64 with 0, which shows that
  // integers are printed exactly and that zero is not treated as absent.
  job.tasks = {
      JobTask{"3", "Café ☕", "https://i/t.jpg", "DOWNLOADING", 0.37, "a/b.mp4", 1519340544, 4106325811,
              4106325800, 2097152, 1245, 7, 700},
      JobTask{"4", std::nullopt, std::nullopt, "COMPLETE", 1.0, std::nullopt},
      JobTask{"5", std::nullopt, std::nullopt, "NEW", std::nullopt, std::nullopt},
      JobTask{"6", std::nullopt, std::nullopt, "FAILED", std::nullopt, std::nullopt, 9223372036854775807, 0},
  };
  return job;
}

// Keys appear in a fixed order. The options text is embedded as a raw JSON object rather than as a
// string. retryAt is null because full_job sets no retry time.
constexpr std::string_view kFullJson =
    R"({"id":12,"url":"https://example.com/watch?v=1&list=\"x\"","preset":"mp3","options":{"a":1},)"
    R"("state":"failed","createdAt":"2026-12-17T10:10:45.123Z","startedAt":"2026-12-17T10:10:46.000Z",)"
    R"("endedAt":"2026-12-17T10:11:40.001Z","exitCode":1,"signal":15,)"
    R"("reason":"ERROR: Private video\n\tSign in \\ \u0001",)"
    R"("hint":{"kind":"sign-in","text":"Sign in to see this video."},"retryOf":7,"runs":3,"retryAt":null,"liveTasks":true,"rootTaskId":"2",)"
    R"("tasks":[{"id":"3","title":"Café ☕","thumbnail":"https://i/t.jpg","status":"DOWNLOADING",)"
    R"("progress":0.37,"resultPath":"a/b.mp4","downloadedBytes":1519340544,"totalBytes":4106325811,)"
    R"("totalBytesEstimate":4106325800,"speed":2097152,"eta":1245,"fragmentIndex":7,"fragmentCount":700},)"
    R"({"id":"4","title":null,"thumbnail":null,"status":"COMPLETE","progress":1.0,"resultPath":null,)"
    R"("downloadedBytes":null,"totalBytes":null,"totalBytesEstimate":null,"speed":null,"eta":null,)"
    R"("fragmentIndex":null,"fragmentCount":null},)"
    R"({"id":"5","title":null,"thumbnail":null,"status":"NEW","progress":null,"resultPath":null,)"
    R"("downloadedBytes":null,"totalBytes":null,"totalBytesEstimate":null,"speed":null,"eta":null,)"
    R"("fragmentIndex":null,"fragmentCount":null},)"
    R"({"id":"6","title":null,"thumbnail":null,"status":"FAILED","progress":null,"resultPath":null,)"
    R"("downloadedBytes":9223372036854775807,"totalBytes":0,"totalBytesEstimate":null,"speed":null,"eta":null,)"
    R"("fragmentIndex":null,"fragmentCount":null}]})";

// Absent optional fields print as null. The default options print as {}, runs as 0, liveTasks as
// false and tasks as []. A default creation time of 0 prints as the epoch start.
constexpr std::string_view kMinimalJson =
    R"({"id":1,"url":"u","preset":null,"options":{},"state":"queued",)"
    R"("createdAt":"1970-01-01T00:00:00.000Z","startedAt":null,"endedAt":null,"exitCode":null,)"
    R"("signal":null,"reason":null,"hint":null,"retryOf":null,"runs":0,"retryAt":null,"liveTasks":false,"rootTaskId":null,"tasks":[]})";

// Only id and url are set; every other field keeps its default.
JobRecord minimal_job() {
  JobRecord job;
  job.id = 1;
  job.url = "u";
  return job;
}

TEST(JobJson, FullAndMinimalJobsByteForByte) {
  EXPECT_EQ(job_json(full_job()), kFullJson);
  EXPECT_EQ(job_json(minimal_job()), kMinimalJson);
  // Parsing confirms that the full text is well-formed JSON, not just equal to a string that could
  // itself be malformed.
  EXPECT_NO_THROW(boost::json::parse(job_json(full_job())));
}

// JSON has no literal for NaN or the infinities, so each of these three values must become null.
TEST(JobJson, NonFiniteProgressIsNull) {
  for (double progress : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()}) {
    auto job = minimal_job();
    job.tasks = {JobTask{"1", std::nullopt, std::nullopt, "DOWNLOADING", progress, std::nullopt}};
    // The loop variable is streamed into the failure message so it shows which of the three values
    // failed.
    EXPECT_NE(job_json(job).find(R"("progress":null)"), std::string::npos) << progress;
  }
}

TEST(JobJson, ListWrapsTheJobsInOrder) {
  // An empty list still yields the wrapper object. Otherwise the jobs are joined by a bare comma
  // in the order given.
  EXPECT_EQ(jobs_list_json({}), R"({"jobs":[]})");
  EXPECT_EQ(jobs_list_json({full_job(), minimal_job()}),
            std::string(R"({"jobs":[)") + std::string(kFullJson) + "," + std::string(kMinimalJson) + "]}");
}

}  // namespace
}  // namespace velmar
