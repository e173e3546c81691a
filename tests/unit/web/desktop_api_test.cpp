/*
 * Tests the play, show and desktop-tools routes by sending request heads through dispatch. The
 * Endpoints read jobs from RecordedJobs, which answers only get; any other job call fails the
 * test. The desktop hooks record each file opened or shown. The fixture's scratch folder has out/
 * holding one real clip, a subfolder, and a symlink leading to secret.mp4 outside out/. Job 4's
 * task results cover a good file, no result, a missing file, a path escaping with "..", an
 * escaping symlink and a directory.
 */
#include "web/desktop_api.h"

#include "support/scratch_folder.h"
#include "web/dispatcher.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmar {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing_support::ScratchFolder;

/// Jobs kept in a map; only reading one is answered.
class RecordedJobs final : public JobControl {
 public:
  std::map<std::int64_t, JobRecord> jobs;

  void get(std::int64_t id, std::function<void(std::optional<JobRecord>)> done) override {
    auto it = jobs.find(id);
    // done is called before get returns, and an unknown id gives nullopt.
    done(it == jobs.end() ? std::nullopt : std::optional<JobRecord>(it->second));
  }
  void submit(JobSubmission, std::function<void(JobRecorded)>) override { ADD_FAILURE() << "submit"; }
  void list(int, std::optional<std::int64_t>, std::function<void(std::vector<JobRecord>)>) override {
    ADD_FAILURE() << "list";
  }
  void log(std::int64_t, std::function<void(std::optional<std::string>)>) override { ADD_FAILURE() << "log"; }
  void cancel(std::int64_t, std::function<void(JobCommand, std::optional<JobRecord>)>) override {
    ADD_FAILURE() << "cancel";
  }
  void pause(std::int64_t, std::function<void(JobCommand, std::optional<JobRecord>)>) override {
    ADD_FAILURE() << "pause";
  }
  void resume(std::int64_t, RuntimeHandle, std::function<void(JobCommand, std::optional<JobRecord>)>) override {
    ADD_FAILURE() << "resume";
  }
  void retry(std::int64_t, RuntimeHandle,
             std::function<void(JobCommand, std::optional<JobRecord>, std::string)>) override {
    ADD_FAILURE() << "retry";
  }
  void remove(std::int64_t, std::function<void(JobCommand)>) override { ADD_FAILURE() << "remove"; }
  void forget(std::vector<std::int64_t>, std::function<void(std::vector<std::int64_t>)>) override {
    ADD_FAILURE() << "forget";
  }
  void settings(std::function<void(JobSettings)>) override { ADD_FAILURE() << "settings"; }
  void change_settings(JobSettingsChange, std::function<void(JobSettings)>) override {
    ADD_FAILURE() << "change_settings";
  }
  // Unlike the other calls, watch is accepted silently.
  void watch(Address<JobsFrame>) override {}
};

/// Job 4 has finished videos, one that never finished, and results that
/// are gone or lead out of the folder; the desktop's effects are recorded.
class DesktopRoutes : public testing::Test {
 protected:
  void SetUp() override {
    scratch_.write("out/My clip #1.mp4", "data");
    scratch_.write("out/folder/x.mp4", "data");
    scratch_.write("secret.mp4", "data");
    // The link target is relative to out/, so out/outside.mp4 resolves to secret.mp4 outside the
    // results folder.
    fs::create_symlink("../secret.mp4", scratch_.path() / "out/outside.mp4");
    JobRecord job;
    job.id = 4;
    job.state = JobState::succeeded;
    const auto task = [](const char* id, std::optional<std::string> result) {
      JobTask t;
      t.id = id;
      // A task gets COMPLETE only when it has a result path, and ERROR otherwise.
      t.status = result ? "COMPLETE" : "ERROR";
      t.result_path = std::move(result);
      return t;
    };
    // Tasks 1, 2, 3, 5, 6 and 7 exist, and there is no task 4.
    job.tasks = {task("1", "My clip #1.mp4"), task("2", std::nullopt), task("3", "gone.mp4"),
                 task("5", "../secret.mp4"), task("6", "outside.mp4"), task("7", "folder")};
    jobs_.jobs[4] = job;

    endpoints_.jobs = &jobs_;
    endpoints_.desktop.out_dir = scratch_.path() / "out";
    // run counts each call and does the work inline, so any effect has already happened when
    // answer returns.
    endpoints_.desktop.run = [this](std::function<void()> work) {
      ++runs_;
      work();
    };
    // The return value stands for whether an application started. opener_starts_ = false drives
    // the 500 case.
    endpoints_.desktop.open = [this](const fs::path& file) {
      opened_.push_back(file);
      return opener_starts_;
    };
    endpoints_.desktop.show = [this](const fs::path& file) { shown_.push_back(file); };
    endpoints_.desktop.lossless_cut_installed = [this] { return lossless_cut_; };
  }

  Reply answer(http::verb method, std::string_view target) {
    RequestHead head;
    head.method(method);
    head.target(target);
    head.version(11);
    head.set(http::field::host, "127.0.0.1:49333");
    // dispatch either answers at once with a Reply or returns a Defer to be started.
    Decision decision = dispatch(head, endpoints_);
    if (auto* reply = std::get_if<Reply>(&decision)) return std::move(*reply);
    if (auto* deferred = std::get_if<Defer>(&decision)) {
      std::optional<Reply> given;
      // The direct Responder stores the reply. If nothing was given by the time start returns, the
      // test fails.
      deferred->start(Responder::direct([&](Reply reply) { given = std::move(reply); }));
      if (given) return std::move(*given);
      ADD_FAILURE() << "the deferred answer never came for " << target;
    } else {
      ADD_FAILURE() << "unexpected decision for " << target;
    }
    // This 500 is returned only after a failure has already been recorded.
    return make_reply(http::status::internal_server_error);
  }

  static std::string error_of(const Reply& reply) {
    // An empty body such as a 204's gives an empty error, which never equals any expected message.
    if (reply.head.body().empty()) return {};
    return std::string(json::parse(reply.head.body()).at("error").as_string());
  }

  ScratchFolder scratch_;
  RecordedJobs jobs_;
  Endpoints endpoints_;
  int runs_ = 0;
  bool opener_starts_ = true;
  bool lossless_cut_ = false;
  std::vector<fs::path> opened_, shown_;
};

// Cases: an unknown job or "04", a task id that is missing or not numeric, a task with no result,
// and results that are missing, escape with "..", escape through a symlink or name a folder. Each
// gets JSON and its status, and open and show are never called.
TEST_F(DesktopRoutes, PlayAndShowCheckTheJournalsFileBeforeAnythingStarts) {
  const struct {
    const char* target;
    http::status status;
    const char* error;
  } cases[] = {
      {"/jobs/9/tasks/1/", http::status::not_found, "No such job."},
      {"/jobs/04/tasks/1/", http::status::not_found, "No such job."},
      {"/jobs/4/tasks/8/", http::status::not_found, "No such video in this job."},
      {"/jobs/4/tasks/x/", http::status::not_found, "No such video in this job."},
      {"/jobs/4/tasks/2/", http::status::conflict, "This video has no finished file."},
      {"/jobs/4/tasks/3/", http::status::not_found, "The file is no longer in the folder."},
      {"/jobs/4/tasks/5/", http::status::not_found, "The file is no longer in the folder."},
      {"/jobs/4/tasks/6/", http::status::not_found, "The file is no longer in the folder."},
      {"/jobs/4/tasks/7/", http::status::not_found, "The file is no longer in the folder."},
  };
  for (const char* action : {"play", "show"}) {
    for (const auto& c : cases) {
      const std::string target = c.target + std::string(action);
      const Reply reply = answer(http::verb::post, target);
      EXPECT_EQ(reply.head.result(), c.status) << target;
      EXPECT_EQ(error_of(reply), c.error) << target;
      EXPECT_EQ(std::string(reply.head[http::field::content_type]), "application/json") << target;
    }
  }
  EXPECT_EQ(opened_, std::vector<fs::path>{});
  EXPECT_EQ(shown_, std::vector<fs::path>{});
}

TEST_F(DesktopRoutes, AFinishedFileIsOpenedOrShownOffTheWorkerAndAnswered204) {
  // The hooks receive the canonical path of the file inside out/.
  const fs::path file = fs::canonical(scratch_.path() / "out/My clip #1.mp4");

  Reply played = answer(http::verb::post, "/jobs/4/tasks/1/play");
  EXPECT_EQ(played.head.result(), http::status::no_content);
  EXPECT_EQ(played.head.body(), "");
  EXPECT_EQ(opened_, std::vector<fs::path>{file});
  EXPECT_EQ(shown_, std::vector<fs::path>{});

  Reply shown = answer(http::verb::post, "/jobs/4/tasks/1/show");
  EXPECT_EQ(shown.head.result(), http::status::no_content);
  EXPECT_EQ(opened_, std::vector<fs::path>{file});
  EXPECT_EQ(shown_, std::vector<fs::path>{file});
  // Each successful action passed through run exactly once.
  EXPECT_EQ(runs_, 2);

  opener_starts_ = false;
  Reply refused = answer(http::verb::post, "/jobs/4/tasks/1/play");
  // When the opener reports that nothing started, the route answers 500 with its own message.
  EXPECT_EQ(refused.head.result(), http::status::internal_server_error);
  EXPECT_EQ(error_of(refused), "No application could be started to open the file.");
}

TEST_F(DesktopRoutes, TheDesktopToolsSayWhetherLosslessCutIsInstalled) {
  for (const bool installed : {false, true}) {
    lossless_cut_ = installed;
    // HEAD is checked against the same status, content type and body as GET.
    for (const auto method : {http::verb::get, http::verb::head}) {
      const Reply reply = answer(method, "/desktop-tools");
      EXPECT_EQ(reply.head.result(), http::status::ok);
      EXPECT_EQ(std::string(reply.head[http::field::content_type]), "application/json");
      EXPECT_EQ(reply.head.body(), installed ? R"({"losslessCut":true})" : R"({"losslessCut":false})");
    }
  }
}

}  // namespace
}  // namespace velmar
