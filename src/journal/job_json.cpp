/*
 * Builds compact JSON for one job or a list of jobs by appending every member, in a fixed order,
 * to a single growing string. The small helpers each write one value or the literal null when an
 * optional is empty. append_task nests inside append_job, and both public functions only supply
 * the outer string. Times become ISO UTC text through iso_utc_millis, while the job's options text
 * is inserted as it is stored, unquoted.
 */
#include "journal/job_json.h"

#include "base/text_forms.h"
#include "journal/utc_time.h"

#include <cmath>

namespace velmar {
namespace {

// Absent text becomes the JSON literal null rather than an empty string, so a reader can tell the
// two apart.
void append_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) append_json_string(out, *text);
  else out += "null";
}

void append_time(std::string& out, const std::optional<std::int64_t>& ms) {
  // Milliseconds are written as a quoted ISO UTC string, not as a number.
  if (ms) append_json_string(out, iso_utc_millis(*ms));
  else out += "null";
}

template <typename Integer>
void append_integer(std::string& out, const std::optional<Integer>& value) {
  // std::to_string gives plain decimal digits for any integer width used here, such as int for
  // exit codes and std::int64_t for byte counts.
  if (value) out += std::to_string(*value);
  else out += "null";
}

void append_task(std::string& out, const JobTask& task) {
  out += R"({"id":)";
  append_json_string(out, task.id);
  out += R"(,"title":)";
  append_optional_string(out, task.title);
  out += R"(,"thumbnail":)";
  append_optional_string(out, task.thumbnail);
  out += R"(,"status":)";
  append_json_string(out, task.status);
  out += R"(,"progress":)";
  // JSON has no NaN or infinity, so a progress value that is not finite is written as null, the
  // same as a missing one.
  if (task.progress && std::isfinite(*task.progress)) out += format_shortest_double(*task.progress);
  else out += "null";
  out += R"(,"resultPath":)";
  append_optional_string(out, task.result_path);
  out += R"(,"downloadedBytes":)";
  append_integer(out, task.downloaded_bytes);
  out += R"(,"totalBytes":)";
  append_integer(out, task.total_bytes);
  out += R"(,"totalBytesEstimate":)";
  append_integer(out, task.total_bytes_estimate);
  out += R"(,"speed":)";
  append_integer(out, task.speed);
  out += R"(,"eta":)";
  append_integer(out, task.eta);
  out += R"(,"fragmentIndex":)";
  append_integer(out, task.fragment_index);
  out += R"(,"fragmentCount":)";
  append_integer(out, task.fragment_count);
  out += '}';
}

void append_job(std::string& out, const JobRecord& job) {
  out += R"({"id":)";
  // The id is a plain number and is never null.
  out += std::to_string(job.id);
  out += R"(,"url":)";
  append_json_string(out, job.url);
  out += R"(,"preset":)";
  append_optional_string(out, job.preset);
  out += R"(,"options":)";
  // Options are already JSON object text and are inserted unquoted; an empty string is replaced by
  // {} so the member still holds an object.
  out += job.options.empty() ? std::string_view("{}") : std::string_view(job.options);
  out += R"(,"state":)";
  append_json_string(out, job_state_name(job.state));
  out += R"(,"createdAt":)";
  // created_at is a plain int64 that converts to an engaged optional here, so createdAt is never
  // null.
  append_time(out, job.created_at);
  out += R"(,"startedAt":)";
  append_time(out, job.started_at);
  out += R"(,"endedAt":)";
  append_time(out, job.ended_at);
  out += R"(,"exitCode":)";
  append_integer(out, job.exit_code);
  out += R"(,"signal":)";
  append_integer(out, job.signal);
  out += R"(,"reason":)";
  append_optional_string(out, job.reason);
  out += R"(,"hint":)";
  // The hint is written as a nested object with kind and text, or as null when the job has none.
  if (job.hint) {
    out += R"({"kind":)";
    append_json_string(out, job.hint->kind);
    out += R"(,"text":)";
    append_json_string(out, job.hint->text);
    out += '}';
  } else {
    out += "null";
  }
  out += R"(,"retryOf":)";
  append_integer(out, job.retry_of);
  out += R"(,"runs":)";
  out += std::to_string(job.runs);
  out += R"(,"retryAt":)";
  append_time(out, job.retry_at);
  out += R"(,"liveTasks":)";
  out += job.live_tasks ? "true" : "false";
  out += R"(,"rootTaskId":)";
  if (job.root_task_id) append_json_string(out, *job.root_task_id);
  else out += "null";
  out += R"(,"tasks":[)";
  // Writes a comma before every task except the first, so three tasks give [a,b,c] and none give
  // [].
  for (std::size_t i = 0; i < job.tasks.size(); ++i) {
    if (i) out += ',';
    append_task(out, job.tasks[i]);
  }
  out += "]}";
}

}  // namespace

std::string job_json(const JobRecord& job) {
  std::string out;
  append_job(out, job);
  return out;
}

std::string jobs_list_json(const std::vector<JobRecord>& jobs) {
  // Jobs appear in the order of the vector, with the same comma rule as the task array.
  std::string out = R"({"jobs":[)";
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (i) out += ',';
    append_job(out, jobs[i]);
  }
  out += "]}";
  return out;
}

}  // namespace velmar
