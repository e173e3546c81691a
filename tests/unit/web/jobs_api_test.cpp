/*
 * Drives the job routes end to end through dispatch against an in-memory JobControl, and
 * unit-tests the body and query readers those routes rely on. The fixture builds each request head
 * and lets dispatch decide. It then settles whatever comes back into one Reply: an immediate
 * reply, a reply given without reading the body, a deferred answer, or a body to read. FakeJobs
 * answers every call synchronously and records submissions, list queries and settings, so a test
 * can check both the HTTP answer and what reached the store. Each test starts from job 3 running
 * and job 7 failed.
 */
#include "web/jobs_api.h"

#include "web/dispatcher.h"
#include "web/handlers.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmar {
namespace {

namespace json = boost::json;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Builds an HTTP/1.1 head with a fixed Host. The given fields are appended with insert, so a
// repeated name gives repeated headers instead of replacing one.
RequestHead request(http::verb method, std::string_view target, const Fields& fields = {}) {
  RequestHead head;
  head.method(method);
  head.target(target);
  head.version(11);
  head.set(http::field::host, "127.0.0.1:49333");
  for (const auto& [name, value] : fields) head.insert(name, value);
  return head;
}

/// Jobs kept in a map and answered at once; records what it was asked.
class FakeJobs final : public JobControl {
 public:
  // Jobs by id. Because the map is ordered, rbegin is the highest id: submit and retry use it to
  // pick the next id, and list uses it to go newest first.
  std::map<std::int64_t, JobRecord> jobs;
  // Every submission that reached the store, in order. Bodies refused by the readers, and
  // submissions refused through refuse_with, are not recorded.
  std::vector<JobSubmission> submitted;
  // The limit and before each list call received, so a test can see the defaults the route filled
  // in.
  std::vector<std::pair<int, std::optional<std::int64_t>>> listed;
  // The settings as last changed. They start default-constructed, which the settings route reports
  // as zeros.
  JobSettings current;
  /// When set, the journal "cannot record" new jobs, for this reason.
  std::optional<std::string> refuse_with;

  // Stores a record with a url built from its id and a fixed creation time, replacing any job with
  // that id, and returns a copy.
  JobRecord add(std::int64_t id, JobState state) {
    JobRecord record;
    record.id = id;
    record.url = "https://v.test/" + std::to_string(id);
    record.state = state;
    record.created_at = 1'797'000'000'000;
    jobs[id] = record;
    return record;
  }

  // Refuses before touching the map when refuse_with is set, so a failed submission leaves no job
  // behind. Otherwise the new id is one past the highest, or 1 when the map is empty: with jobs 3
  // and 7 it is 8.
  void submit(JobSubmission submission, std::function<void(JobRecorded)> done) override {
    if (refuse_with) return done(*refuse_with);
    JobRecord record = add(jobs.empty() ? 1 : jobs.rbegin()->first + 1, JobState::queued);
    // add has already stored a copy, so the record is written again once it takes the submission's
    // url and preset.
    record.url = submission.url;
    record.preset = submission.preset;
    jobs[record.id] = record;
    submitted.push_back(std::move(submission));
    done(record);
  }
  // An unknown id answers nullopt, which the routes turn into 404 "No such job.".
  void get(std::int64_t id, std::function<void(std::optional<JobRecord>)> done) override {
    auto it = jobs.find(id);
    done(it == jobs.end() ? std::nullopt : std::optional<JobRecord>(it->second));
  }
  // Walks from the highest id down, keeping ids strictly below before until limit are taken. With
  // jobs 10 to 19, limit 2 and before 17 give 16 and 15.
  void list(int limit, std::optional<std::int64_t> before, std::function<void(std::vector<JobRecord>)> done) override {
    listed.emplace_back(limit, before);
    std::vector<JobRecord> out;
    for (auto it = jobs.rbegin(); it != jobs.rend() && static_cast<int>(out.size()) < limit; ++it)
      if (!before || it->first < *before) out.push_back(it->second);
    done(out);
  }
  void log(std::int64_t id, std::function<void(std::optional<std::string>)> done) override {
    // Every known job has the same one-line log, and an unknown id gets nullopt.
    done(jobs.contains(id) ? std::optional<std::string>("Downloading: x\n") : std::nullopt);
  }
  // Answers not_found, conflict for an ended job, or done. The state is left as it is in every
  // case.
  void cancel(std::int64_t id, std::function<void(JobCommand, std::optional<JobRecord>)> done) override {
    auto it = jobs.find(id);
    if (it == jobs.end()) return done(JobCommand::not_found, std::nullopt);
    if (has_ended(it->second.state)) return done(JobCommand::conflict, it->second);
    done(JobCommand::done, it->second);
  }
  // Only a queued or running job pauses. Any other state is a conflict, and that state is left
  // unchanged.
  void pause(std::int64_t id, std::function<void(JobCommand, std::optional<JobRecord>)> done) override {
    auto it = jobs.find(id);
    if (it == jobs.end()) return done(JobCommand::not_found, std::nullopt);
    const auto state = it->second.state;
    if (state != JobState::queued && state != JobState::running) return done(JobCommand::conflict, it->second);
    it->second.state = JobState::paused;
    done(JobCommand::done, it->second);
  }
  // Moves a resumable job back to queued. can_resume decides which states qualify; the pause and
  // resume test expects paused, interrupted and failed to pass and succeeded and cancelled to be
  // refused.
  void resume(std::int64_t id, RuntimeHandle, std::function<void(JobCommand, std::optional<JobRecord>)> done) override {
    auto it = jobs.find(id);
    if (it == jobs.end()) return done(JobCommand::not_found, std::nullopt);
    if (!can_resume(it->second.state)) return done(JobCommand::conflict, it->second);
    it->second.state = JobState::queued;
    done(JobCommand::done, it->second);
  }
  // Order matters: an unknown id and a job still going are answered before refuse_with is looked
  // at, so only an ended job can reach not_recorded. A retry adds a new running job one past the
  // highest id.
  void retry(std::int64_t id, RuntimeHandle,
             std::function<void(JobCommand, std::optional<JobRecord>, std::string)> done) override {
    auto it = jobs.find(id);
    if (it == jobs.end()) return done(JobCommand::not_found, std::nullopt, {});
    if (!has_ended(it->second.state)) return done(JobCommand::conflict, it->second, {});
    if (refuse_with) return done(JobCommand::not_recorded, std::nullopt, *refuse_with);
    JobRecord again = add(jobs.rbegin()->first + 1, JobState::running);
    again.retry_of = id;
    done(JobCommand::done, again, {});
  }
  // Every state except queued and running can be removed, paused included. A live job is a
  // conflict and stays.
  void remove(std::int64_t id, std::function<void(JobCommand)> done) override {
    auto it = jobs.find(id);
    if (it == jobs.end()) return done(JobCommand::not_found);
    if (it->second.state == JobState::queued || it->second.state == JobState::running)
      return done(JobCommand::conflict);
    jobs.erase(it);
    done(JobCommand::done);
  }
  // Erases each named id only when it exists and has ended, and skips the rest without error. The
  // answer lists the erased ids in the order named; a duplicate id is erased once because its
  // second lookup fails.
  void forget(std::vector<std::int64_t> ids, std::function<void(std::vector<std::int64_t>)> done) override {
    std::vector<std::int64_t> forgotten;
    for (const auto id : ids) {
      auto it = jobs.find(id);
      if (it == jobs.end() || !has_ended(it->second.state)) continue;
      jobs.erase(it);
      forgotten.push_back(id);
    }
    done(forgotten);
  }
  void settings(std::function<void(JobSettings)> done) override { done(current); }
  // Applies the change to the current settings and answers with the result. The route test expects
  // a field the change leaves out to keep its value.
  void change_settings(JobSettingsChange change, std::function<void(JobSettings)> done) override {
    current = change.applied_to(current);
    done(current);
  }
  // Watchers are ignored; no test here looks at pushed frames.
  void watch(Address<JobsFrame>) override {}
};

class JobRoutes : public testing::Test {
 protected:
  // Points the endpoints at the fake and sends /download through download_handler over the same
  // fake, so journal refusals reach that route too. Jobs 3 (running) and 7 (failed) are the
  // starting store.
  void SetUp() override {
    endpoints_.jobs = &jobs_;
    endpoints_.download = [this](DownloadRequest r) { return download_handler(std::move(r), jobs_, {}); };
    jobs_.add(3, JobState::running);
    jobs_.add(7, JobState::failed);
  }

  // An immediate reply is returned as it is. A deferred answer is started with a responder that
  // captures the reply; because the fake answers synchronously, the reply must exist when start
  // returns. Otherwise the test fails and a 500 is returned so the caller still has a reply to
  // check.
  static Reply settle(Answer answer) {
    if (auto* reply = std::get_if<Reply>(&answer)) return std::move(*reply);
    std::optional<Reply> given;
    std::get<Defer>(answer).start(Responder::direct([&](Reply reply) { given = std::move(reply); }));
    EXPECT_TRUE(given) << "the deferred answer never came";
    return given ? std::move(*given) : make_reply(http::status::internal_server_error);
  }

  /// The whole answer to a request, its body (if any) read as `body`.
  Reply answer(http::verb method, std::string_view target, std::string body = {},
               Fields fields = {{"Content-Type", "application/json"}}) {
    // Settles the decision by kind. A body read is given the test's body and then settled like any
    // other answer.
    Decision decision = dispatch(request(method, target, fields), endpoints_);
    if (auto* reply = std::get_if<Reply>(&decision)) return std::move(*reply);
    if (auto* unread = std::get_if<AnswerUnread>(&decision)) return std::move(unread->reply);
    if (auto* deferred = std::get_if<Defer>(&decision)) return settle(std::move(*deferred));
    if (auto* read = std::get_if<ReadBody>(&decision)) return settle(read->answer(std::move(body)));
    // Any other decision kind fails the test.
    ADD_FAILURE() << "unexpected decision for " << target;
    return make_reply(http::status::internal_server_error);
  }

  static std::string error_of(const Reply& reply) {
    const auto value = json::parse(reply.head.body());
    return std::string(value.at("error").as_string());
  }

  FakeJobs jobs_;
  Endpoints endpoints_;
};

TEST_F(JobRoutes, EachRouteAnswersWithItsStatusAndJson) {
  struct Case {
    http::verb method;
    std::string target;
    std::string body;
    http::status status;
    std::string expected_body;  // exact, or "" to check the status only
  };
  // Rows run in order against one store, so later rows see earlier changes: the second settings
  // PUT keeps maxParallelJobs 3 from the first. /jobs/0 and /jobs/03 get the same 404 as an
  // unknown id.
  const std::vector<Case> cases = {
      {http::verb::get, "/jobs/3", "", http::status::ok, ""},
      {http::verb::get, "/jobs/999", "", http::status::not_found, R"({"error":"No such job."})"},
      {http::verb::get, "/jobs/0", "", http::status::not_found, R"({"error":"No such job."})"},
      {http::verb::get, "/jobs/03", "", http::status::not_found, R"({"error":"No such job."})"},
      {http::verb::get, "/jobs/7/log", "", http::status::ok, "Downloading: x\n"},
      {http::verb::post, "/jobs/3/cancel", "", http::status::accepted, ""},
      {http::verb::post, "/jobs/7/cancel", "", http::status::conflict, R"({"error":"This job has already ended."})"},
      {http::verb::post, "/jobs/8/cancel", "", http::status::not_found, R"({"error":"No such job."})"},
      {http::verb::post, "/jobs/3/retry", "", http::status::conflict,
       R"({"error":"This job is still queued or running."})"},
      {http::verb::delete_, "/jobs/3", "", http::status::conflict, R"({"error":"This job is still queued or running."})"},
      {http::verb::get, "/settings", "", http::status::ok, R"({"maxParallelJobs":0,"autoRetry":0})"},
      {http::verb::put, "/settings", R"({"maxParallelJobs":3})", http::status::ok, R"({"maxParallelJobs":3,"autoRetry":0})"},
      {http::verb::put, "/settings", R"({"autoRetry":2})", http::status::ok, R"({"maxParallelJobs":3,"autoRetry":2})"},
  };
  // Only the log route answers plain text. Every other route, errors included, answers JSON.
  for (const auto& c : cases) {
    const Reply reply = answer(c.method, c.target, c.body);
    EXPECT_EQ(reply.head.result(), c.status) << c.target;
    if (c.target.ends_with("/log")) {
      EXPECT_EQ(reply.head[http::field::content_type], "text/plain; charset=utf-8");
    } else {
      EXPECT_EQ(reply.head[http::field::content_type], "application/json") << c.target;
    }
    if (!c.expected_body.empty()) EXPECT_EQ(reply.head.body(), c.expected_body) << c.target;
  }
  // The settings change must reach the store, not only the reply.
  EXPECT_EQ(jobs_.current.max_parallel_jobs, 3);

  // Job 7 has failed, so a retry succeeds: 201 with the new job, whose Location names its own id
  // and whose retryOf is 7.
  const Reply retried = answer(http::verb::post, "/jobs/7/retry");
  EXPECT_EQ(retried.head.result(), http::status::created);
  const auto again = json::parse(retried.head.body()).as_object();
  EXPECT_EQ(again.at("retryOf").as_int64(), 7);
  EXPECT_EQ(retried.head[http::field::location], "/jobs/" + std::to_string(again.at("id").as_int64()));

  // An ended job can be deleted. The answer is 204 with an empty body, and job 7 leaves the store.
  const Reply removed = answer(http::verb::delete_, "/jobs/7");
  EXPECT_EQ(removed.head.result(), http::status::no_content);
  EXPECT_EQ(removed.head.body(), "");
  EXPECT_FALSE(jobs_.jobs.contains(7));

  // Answers given later get the cross-origin headers like any other.
  const Reply from_extension = answer(http::verb::get, "/jobs/3", {}, {{"Origin", "moz-extension://x"}});
  // The Origin is echoed back as sent, and Vary lists the request headers the answer depends on,
  // even though this answer came later.
  EXPECT_EQ(from_extension.head[http::field::access_control_allow_origin], "moz-extension://x");
  EXPECT_EQ(from_extension.head[http::field::vary],
            "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
}

// Pause and resume answer 202 with the job, or say which states they take.
TEST_F(JobRoutes, PauseAndResumeAnswer202WithTheJobOr409WithTheStatesTheyTake) {
  // One job for each state the cases need, besides running 3 and failed 7.
  jobs_.add(4, JobState::queued);
  jobs_.add(5, JobState::interrupted);
  jobs_.add(6, JobState::succeeded);
  jobs_.add(8, JobState::cancelled);
  const std::string cannot_pause = R"({"error":"Only a queued or running job can be paused."})";
  const std::string cannot_resume = R"({"error":"Only a paused, interrupted or failed job can be resumed."})";
  struct Case {
    std::string target;
    http::status status;
    std::string error;  // "" for 202 and the job
    JobState after;
  };
  // Rows change the store as they run. Job 4 pauses once and its second pause conflicts; job 3
  // pauses, then resumes to queued, and its second resume conflicts.
  const std::vector<Case> cases = {
      {"/jobs/3/pause", http::status::accepted, "", JobState::paused},    // running
      {"/jobs/4/pause", http::status::accepted, "", JobState::paused},    // queued
      {"/jobs/4/pause", http::status::conflict, cannot_pause, JobState::paused},
      {"/jobs/7/pause", http::status::conflict, cannot_pause, JobState::failed},
      {"/jobs/6/pause", http::status::conflict, cannot_pause, JobState::succeeded},
      {"/jobs/6/resume", http::status::conflict, cannot_resume, JobState::succeeded},
      {"/jobs/8/resume", http::status::conflict, cannot_resume, JobState::cancelled},
      {"/jobs/3/resume", http::status::accepted, "", JobState::queued},   // paused
      {"/jobs/3/resume", http::status::conflict, cannot_resume, JobState::queued},
      {"/jobs/5/resume", http::status::accepted, "", JobState::queued},   // interrupted
      {"/jobs/7/resume", http::status::accepted, "", JobState::queued},   // failed
  };
  for (const auto& c : cases) {
    const Reply reply = answer(http::verb::post, c.target);
    EXPECT_EQ(reply.head.result(), c.status) << c.target;
    EXPECT_EQ(reply.head[http::field::content_type], "application/json") << c.target;
    // The id starts after the six characters of "/jobs/", and stoll stops at the next slash:
    // "/jobs/3/pause" gives 3.
    const std::int64_t id = std::stoll(c.target.substr(6));
    if (c.error.empty()) {
      const auto job = json::parse(reply.head.body()).as_object();
      EXPECT_EQ(job.at("id").as_int64(), id) << c.target;
      EXPECT_EQ(job.at("state").as_string(), job_state_name(c.after)) << c.target;
      // Pause and resume act on the same job, so unlike create and retry they set no Location.
      EXPECT_TRUE(reply.head[http::field::location].empty()) << "the same job: " << c.target;
    } else {
      EXPECT_EQ(reply.head.body(), c.error) << c.target;
    }
    // The store is checked after every row, refusals included, so a conflict must leave the state
    // unchanged.
    EXPECT_EQ(jobs_.jobs.at(id).state, c.after) << c.target;
  }
  // Unknown ids, id 0 among them, are 404 for both routes.
  for (const char* unknown : {"/jobs/99/pause", "/jobs/99/resume", "/jobs/0/resume"}) {
    const Reply reply = answer(http::verb::post, unknown);
    EXPECT_EQ(reply.head.result(), http::status::not_found) << unknown;
    EXPECT_EQ(reply.head.body(), R"({"error":"No such job."})") << unknown;
  }
  // The action routes take only POST.
  const Reply wrong_method = answer(http::verb::get, "/jobs/3/pause");
  EXPECT_EQ(wrong_method.head.result(), http::status::method_not_allowed);

  // A paused job can be deleted.
  jobs_.add(9, JobState::paused);
  EXPECT_EQ(answer(http::verb::delete_, "/jobs/9").head.result(), http::status::no_content);
  EXPECT_FALSE(jobs_.jobs.contains(9));
}

TEST_F(JobRoutes, ANewJobIsSubmittedWithItsCheckedRequestAndAnswered201) {
  // A checked body is submitted and answered 201, with a Location built from the new job's id.
  const Reply reply = answer(http::verb::post, "/jobs", R"({"url":"https://v.test/x","preset":"mp3","options":{}})");
  EXPECT_EQ(reply.head.result(), http::status::created);
  ASSERT_EQ(jobs_.submitted.size(), 1u);
  EXPECT_EQ(jobs_.submitted[0].url, "https://v.test/x");
  EXPECT_EQ(jobs_.submitted[0].preset, "mp3");
  // A fresh submission is not a retry.
  EXPECT_EQ(jobs_.submitted[0].retry_of, std::nullopt);
  const auto job = json::parse(reply.head.body()).as_object();
  EXPECT_EQ(reply.head[http::field::location], "/jobs/" + std::to_string(job.at("id").as_int64()));

  // Refusals start nothing.
  EXPECT_EQ(answer(http::verb::post, "/jobs", R"({"url":""})").head.result(), http::status::bad_request);
  // A body not declared as JSON is refused with 415.
  const Reply wrong_type = answer(http::verb::post, "/jobs", R"({"url":"x"})", {{"Content-Type", "text/plain"}});
  EXPECT_EQ(wrong_type.head.result(), http::status::unsupported_media_type);
  // Neither refusal submitted anything, so the count stays at one from the first request.
  EXPECT_EQ(jobs_.submitted.size(), 1u);
}

// A job the journal could not keep is no promise: its request is answered
// 503 with why, whichever route asked for it.
TEST_F(JobRoutes, AJobThatCannotBeRecordedIsAnswered503WithTheReason) {
  // Every route that makes a job meets the same refusal: /jobs and /download through submit, and
  // retry for job 7, which has ended and so gets past retry's earlier checks.
  jobs_.refuse_with = "The download could not be recorded: the disk is full.";
  const std::string error = R"({"error":"The download could not be recorded: the disk is full."})";
  for (const auto& [target, body] : std::vector<std::pair<std::string, std::string>>{
           {"/jobs", R"({"url":"https://v.test/x"})"},
           {"/jobs/7/retry", ""},
           {"/download", R"({"video_url":"https://v.test/x"})"}}) {
    const Reply reply = answer(http::verb::post, target, body);
    EXPECT_EQ(reply.head.result(), http::status::service_unavailable) << target;
    EXPECT_EQ(reply.head[http::field::content_type], "application/json") << target;
    EXPECT_EQ(reply.head.body(), error) << target;
    // No job was made, so no Location is set.
    EXPECT_TRUE(reply.head[http::field::location].empty()) << target;
  }
  // Only the two fixture jobs remain.
  EXPECT_EQ(jobs_.jobs.size(), 2u);
}

TEST_F(JobRoutes, TheListIsPagedByLimitAndBefore) {
  // Ten ended jobs, 10 to 19, above the fixture's 3 and 7.
  for (std::int64_t id = 10; id < 20; ++id) jobs_.add(id, JobState::succeeded);
  const auto ids = [&](std::string_view target) {
    const Reply reply = answer(http::verb::get, target);
    EXPECT_EQ(reply.head.result(), http::status::ok) << target;
    std::vector<std::int64_t> out;
    const json::value list = json::parse(reply.head.body());
    for (const auto& job : list.at("jobs").as_array()) out.push_back(job.at("id").as_int64());
    return out;
  };
  // Newest first: limit 3 gives 19, 18, 17, and passing the last id seen as before gives the next
  // page.
  EXPECT_EQ(ids("/jobs?limit=3"), (std::vector<std::int64_t>{19, 18, 17}));
  EXPECT_EQ(ids("/jobs?limit=2&before=17"), (std::vector<std::int64_t>{16, 15}));
  EXPECT_EQ(ids("/jobs?before=4"), (std::vector<std::int64_t>{3}));
  // before=4 with no limit reaches the store as limit 100 and before 4, and only job 3 lies below
  // 4.
  EXPECT_EQ(jobs_.listed.back(), (std::pair<int, std::optional<std::int64_t>>{100, 4}));
}

TEST(JobListQuery, LimitsAndPagesAreCheckedWholeNumbers) {
  struct Case {
    std::string target;
    std::optional<int> limit;
    std::optional<std::int64_t> before;
    bool valid;
  };
  // Limits run from 1 to 1000 with 100 by default, and before must be a positive id. Unknown
  // parameters are ignored. Signs, trailing characters, empty values and values past the 64-bit
  // range are refused.
  const std::vector<Case> cases = {
      {"/jobs", 100, std::nullopt, true},
      {"/jobs?limit=1", 1, std::nullopt, true},
      {"/jobs?limit=1000&before=5", 1000, 5, true},
      {"/jobs?unknown=x", 100, std::nullopt, true},
      {"/jobs?limit=0", {}, {}, false},
      {"/jobs?limit=1001", {}, {}, false},
      {"/jobs?limit=+5", {}, {}, false},
      {"/jobs?limit=5x", {}, {}, false},
      {"/jobs?limit=", {}, {}, false},
      {"/jobs?before=0", {}, {}, false},
      {"/jobs?before=-3", {}, {}, false},
      {"/jobs?before=99999999999999999999", {}, {}, false},
  };
  for (const auto& c : cases) {
    auto query = read_job_list_query(c.target);
    ASSERT_EQ(std::holds_alternative<JobListQuery>(query), c.valid) << c.target;
    // Refused queries carry no limit or before to compare.
    if (!c.valid) continue;
    EXPECT_EQ(std::get<JobListQuery>(query).limit, *c.limit) << c.target;
    EXPECT_EQ(std::get<JobListQuery>(query).before, c.before) << c.target;
  }
}

TEST(JobRequest, TheBodyIsACheckedClosedRecord) {
  struct Case {
    std::string body;
    std::string error;  // "" when accepted
  };
  // Accepted: url alone, null preset and options, and any member order. Refused: a missing, null
  // or empty url, a non-string preset, a preset off the list (" mp3" shows nothing is trimmed),
  // any member beyond url, preset and options, and a non-object body.
  const std::vector<Case> cases = {
      {R"({"url":"https://v.test/1"})", ""},
      {R"({"url":"https://v.test/1","preset":null,"options":null})", ""},
      {R"({"options":{},"url":"u","preset":"oggallmeta"})", ""},
      {R"({})", "`url` is missing."},
      {R"({"url":null})", "`url` must be a string."},
      {R"({"url":""})", "`url` is empty."},
      {R"({"url":"u","preset":5})", "`preset` must be a string or null."},
      {R"({"url":"u","preset":" mp3"})", "Unknown preset ` mp3`; the presets are: mp3, ogg, mp4, 720p, audio, video, "
                                         "mp3meta, oggmeta, mp3thumbnail, oggthumbnail, mp3allmeta, oggallmeta, "
                                         "sponsorblock, mp3sponsorblock, oggsponsorblock."},
      {R"({"url":"u","video_url":"u"})", "Unknown member `video_url`; a job takes `url`, `preset` and `options`."},
      {R"(["u"])", "The body must be a JSON object."},
  };
  for (const auto& c : cases) {
    auto read = read_job_request(c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(std::holds_alternative<JobRequestBody>(read)) << c.body;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.body;
      EXPECT_EQ(std::get<std::string>(read), c.error);
    }
  }
  // Anything the options reader refuses is refused here, with its message.
  auto bad_option = read_job_request(R"({"url":"u","options":{"maxHeight":721}})");
  // The options reader's message is passed through unchanged, so it names maxHeight.
  ASSERT_TRUE(std::holds_alternative<std::string>(bad_option));
  EXPECT_NE(std::get<std::string>(bad_option).find("maxHeight"), std::string::npos);
  // The longest URL taken, and one byte more.
  const std::string longest(kMaxJobUrlBytes, 'u');
  EXPECT_TRUE(std::holds_alternative<JobRequestBody>(read_job_request(R"({"url":")" + longest + R"("})")));
  EXPECT_EQ(std::get<std::string>(read_job_request(R"({"url":")" + longest + R"(u"})")), "`url` is longer than 8 KiB.");
  // Not JSON at all.
  auto broken = read_job_request("{\"url\":");
  ASSERT_TRUE(std::holds_alternative<std::string>(broken));
  // Only the prefix is fixed; the parser's own explanation follows it.
  EXPECT_TRUE(std::get<std::string>(broken).starts_with("The body is not valid JSON: "));
}

TEST(JobSettingsBody, AnySubsetOfTheSettingsWithinTheirRanges) {
  struct Case {
    const char* body;
    std::optional<int> limit, retries;
  };
  // maxParallelJobs runs from 0 to 16 and autoRetry from 0 to 10. Each is optional, and each
  // absent one reads as nullopt.
  for (const Case& c : {Case{R"({"maxParallelJobs":0})", 0, std::nullopt}, Case{R"({"maxParallelJobs":16})", 16, std::nullopt},
                        Case{R"({"autoRetry":0})", std::nullopt, 0}, Case{R"({"autoRetry":10})", std::nullopt, 10},
                        Case{R"({"autoRetry":3,"maxParallelJobs":2})", 2, 3}}) {
    const auto read = read_job_settings(c.body);
    ASSERT_TRUE(std::holds_alternative<JobSettingsChange>(read)) << c.body;
    EXPECT_EQ(std::get<JobSettingsChange>(read).max_parallel_jobs, c.limit) << c.body;
    EXPECT_EQ(std::get<JobSettingsChange>(read).auto_retry, c.retries) << c.body;
  }
  // Refused: out of range, negative, a float or string form, too large for 64 bits, an empty
  // object, an unknown member beside a known one, a non-object, a boolean, and null.
  for (const char* bad : {R"({"maxParallelJobs":17})", R"({"maxParallelJobs":-1})", R"({"maxParallelJobs":2.0})",
                          R"({"maxParallelJobs":"2"})", R"({"maxParallelJobs":18446744073709551615})", R"({})",
                          R"({"maxParallelJobs":1,"x":1})", "[]", R"({"autoRetry":11})", R"({"autoRetry":true})",
                          R"({"autoRetry":-1})", R"({"autoRetry":null})"})
    EXPECT_TRUE(std::holds_alternative<std::string>(read_job_settings(bad))) << bad;
  EXPECT_EQ(std::get<std::string>(read_job_settings(R"({"autoRetry":11})")),
            "`autoRetry` must be a whole number from 0 (never) to 10.");
  EXPECT_EQ(std::get<std::string>(read_job_settings(R"({"x":1})")),
            "Unknown setting `x`; the settings are `maxParallelJobs` and `autoRetry`.");
}


// "Clear finished": the ended jobs named are forgotten, the rest are skipped,
// and the answer says which went.
TEST_F(JobRoutes, ForgetRemovesTheEndedJobsNamedAndSaysWhich) {
  // Job 4 has ended; job 5 is paused, so it has not.
  jobs_.add(4, JobState::succeeded);
  jobs_.add(5, JobState::paused);
  // Of 7, 3, 99, 4 and 5, only 7 and 4 exist and have ended. 3 is running, 99 is unknown and 5 is
  // paused, so the answer lists 7 and 4 in the order named.
  const Reply reply = answer(http::verb::post, "/jobs/forget", R"({"ids":[7,3,99,4,5]})");
  EXPECT_EQ(reply.head.result(), http::status::ok);
  EXPECT_EQ(reply.head[http::field::content_type], "application/json");
  EXPECT_EQ(reply.head.body(), R"({"forgotten":[7,4]})");
  EXPECT_TRUE(jobs_.jobs.contains(3));
  EXPECT_TRUE(jobs_.jobs.contains(5));
  EXPECT_FALSE(jobs_.jobs.contains(7));

  // The wrong method answers 405 and names POST in Allow.
  const Reply wrong_method = answer(http::verb::get, "/jobs/forget");
  EXPECT_EQ(wrong_method.head.result(), http::status::method_not_allowed);
  EXPECT_EQ(wrong_method.head[http::field::allow], "POST");
}

TEST(ForgetBody, TheIdsAreAListOfJobIds) {
  const std::string shape = R"(The body must be {"ids": [job ids]}.)";
  const std::string ids_rule = "`ids` must list job ids (whole numbers from 1).";
  // An empty list is accepted and order is kept. A missing or non-array ids, or any extra member,
  // gets the shape message; a non-object body gets its own message. Any entry that is not a whole
  // number from 1 within 64 bits gets the ids rule.
  const struct {
    std::string body;
    std::variant<std::vector<std::int64_t>, std::string> expected;
  } cases[] = {
      {R"({"ids":[]})", std::vector<std::int64_t>{}},
      {R"({"ids":[3,1,2]})", std::vector<std::int64_t>{3, 1, 2}},
      {R"({})", shape},
      {R"({"ids":3})", shape},
      {R"({"ids":[1],"all":true})", shape},
      {R"([1,2])", std::string("The body must be a JSON object.")},
      {R"({"ids":[0]})", ids_rule},
      {R"({"ids":[-4]})", ids_rule},
      {R"({"ids":["4"]})", ids_rule},
      {R"({"ids":[1.5]})", ids_rule},
      {R"({"ids":[18446744073709551615]})", ids_rule},
  };
  for (const auto& c : cases) EXPECT_EQ(read_job_ids(c.body), c.expected) << c.body;
  // 100001 ids, one past the limit the message names.
  std::string many = R"({"ids":[1)";
  for (int i = 0; i < 100'000; ++i) many += ",1";
  EXPECT_EQ(read_job_ids(many + "]}"), (std::variant<std::vector<std::int64_t>, std::string>(
                                           std::string("`ids` may list at most 100000 jobs."))));
}

}  // namespace
}  // namespace velmar
