/*
 * Answers the desktop routes. task_file_decision defers its answer: it looks up the job record and
 * finds the task by id. Only for a finished task does it hand the file check and the open or show
 * call to the desktop runner. It answers 204 on success, or a JSON error at whichever step fails.
 * desktop_tools_reply turns the installed check into a fixed JSON body.
 */
#include "web/desktop_api.h"

#include "web/desktop_files.h"
#include "web/json/json_answer.h"

#include <algorithm>
#include <optional>
#include <string>

namespace velmar {
namespace {

constexpr std::string_view kNoSuchJob = "No such job.";
constexpr std::string_view kNoSuchTask = "No such video in this job.";
constexpr std::string_view kNotFinished = "This video has no finished file.";
constexpr std::string_view kGone = "The file is no longer in the folder.";
constexpr std::string_view kCannotOpen = "No application could be started to open the file.";

}  // namespace

Decision task_file_decision(const RouteMatch& match, JobControl& jobs, const DesktopActions& desktop) {
  const bool play = match.route == Route::task_play;
  // jobs is captured by reference, so the JobControl must outlive the deferred start; the route
  // tail is copied into a string so the closure keeps its own copy.
  return Defer{[&jobs, desktop, play, id = match.job_id, task_id = std::string(match.tail)](Responder respond) {
    jobs.get(id, [desktop, play, task_id, respond](std::optional<JobRecord> record) {
      if (!record) return respond(json_error(http::status::not_found, kNoSuchJob));
      const auto task = std::ranges::find(record->tasks, task_id, &JobTask::id);
      if (task == record->tasks.end()) return respond(json_error(http::status::not_found, kNoSuchTask));
      if (!task->result_path) return respond(json_error(http::status::conflict, kNotFinished));
      // The file is found and checked where it may block, never on the
      // thread that answered with the record.
      desktop.run([desktop, play, respond, result = *task->result_path] {
        const auto file = finished_file(desktop.out_dir, result);
        if (!file) return respond(json_error(http::status::not_found, kGone));
        // play reports 500 when no application starts; show is never reported as failing.
        if (play) {
          if (!desktop.open(*file)) return respond(json_error(http::status::internal_server_error, kCannotOpen));
        } else {
          desktop.show(*file);
        }
        respond(make_reply(http::status::no_content));
      });
    });
  }};
}

Reply desktop_tools_reply(bool lossless_cut) {
  return json_reply(http::status::ok, lossless_cut ? R"({"losslessCut":true})" : R"({"losslessCut":false})");
}

}  // namespace velmar
