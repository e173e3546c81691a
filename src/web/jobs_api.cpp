/*
 * Turns requests on the job routes into decisions. jobs_decision picks a handler by route and,
 * where it matters, by method. Handlers that take a body read it through with_json_body and check
 * it with the read_* functions below; a failed check answers 400 with the reader's message at
 * once. Otherwise the handler returns a Defer whose closure calls JobControl and maps the answer
 * it gets back to a status and body. Each closure keeps a reference to the JobControl, so the
 * JobControl must outlive every answer still pending, while ids, paging, settings and worker
 * handles are copied in.
 */
#include "web/jobs_api.h"

#include "downloader/command_line.h"
#include "journal/job_json.h"
#include "web/json/json_answer.h"

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include <charconv>

namespace velmar {
namespace {

namespace json = boost::json;

// Texts sent in JSON error answers. The 404 text is shared by every job lookup, and each command
// picks the conflict text that fits it.
constexpr std::string_view kNoSuchJob = "No such job.";
constexpr std::string_view kAlreadyEnded = "This job has already ended.";
constexpr std::string_view kStillRunning = "This job is still queued or running.";
constexpr std::string_view kCannotPause = "Only a queued or running job can be paused.";
constexpr std::string_view kCannotResume = "Only a paused, interrupted or failed job can be resumed.";
// Upper bound for the `limit` query parameter of GET /jobs. read_job_list_query rejects anything
// outside 1..1000.
constexpr int kMaxListLimit = 1000;
// maxParallelJobs is accepted from 0 to 16, where 0 means no limit, as the error text in
// read_job_settings says.
constexpr int kMaxParallelJobs = 16;
// autoRetry is accepted from 0 to 10, where 0 means never.
constexpr int kMaxAutoRetries = 10;
// A whole history at its largest, with room to spare.
constexpr std::size_t kMaxForgottenJobs = 100'000;

// Wraps a key in backticks so messages show it the same way as fixed names, e.g. foo becomes
// `foo`.
std::string quoted_key(std::string_view key) { return "`" + std::string(key) + "`"; }

// Shared first step of the three body readers, so they word JSON errors the same way: either
// Boost.JSON's parse message with a full stop added, or a shape error when the top level is an
// array, string, number or literal.
std::variant<json::object, std::string> parse_object(std::string_view body) {
  boost::system::error_code ec;
  json::value value = json::parse(body, ec);
  if (ec) return "The body is not valid JSON: " + ec.message() + ".";
  if (!value.is_object()) return std::string("The body must be a JSON object.");
  return std::move(value.get_object());
}

// Joins the preset names with ", ", e.g. a, b and c give "a, b, c". It gives an empty string when
// preset_names yields none.
std::string preset_list() {
  std::string names;
  for (auto name : preset_names()) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

// With with_location set, the reply also carries Location: /jobs/<id>, e.g. /jobs/42 for id 42.
// The 201 answers of create and retry use it so the client can fetch the new record.
Reply job_reply(http::status status, const JobRecord& record, bool with_location) {
  Reply reply = json_reply(status, job_json(record));
  if (with_location) reply.head.set(http::field::location, "/jobs/" + std::to_string(record.id));
  return reply;
}

// A bad query answers 400 without touching JobControl. Otherwise the paging is copied into the
// deferred closure by value, so the closure does not depend on the request head.
Decision list_jobs(const RequestHead& request, JobControl& jobs) {
  auto query = read_job_list_query(request.target());
  if (auto* error = std::get_if<std::string>(&query)) return json_error(http::status::bad_request, *error);
  const auto paging = std::get<JobListQuery>(query);
  // The respond handle is copied into the list callback, and that callback is where the answer is
  // actually sent.
  return Defer{[&jobs, paging](Responder respond) {
    jobs.list(paging.limit, paging.before, [respond](std::vector<JobRecord> records) {
      respond(json_reply(http::status::ok, jobs_list_json(records)));
    });
  }};
}

// The body is fully checked before anything is submitted, so a bad body answers 400 and nothing is
// recorded. The deferred lambda is mutable so the checked url, preset and options can be moved out
// of its capture into the JobSubmission.
Decision create_job(const RequestHead& request, JobControl& jobs, const RuntimeHandle& worker) {
  return with_json_body(request, [&jobs, worker](std::string body) -> Answer {
    auto read = read_job_request(body);
    if (auto* error = std::get_if<std::string>(&read)) return json_error(http::status::bad_request, *error);
    auto asked = std::get<JobRequestBody>(std::move(read));
    return Defer{[&jobs, worker, asked = std::move(asked)](Responder respond) mutable {
      jobs.submit(JobSubmission{std::move(asked.url), std::move(asked.preset), std::move(asked.options),
                                std::nullopt, worker},
                  [respond](JobRecorded recorded) {
                    // JobRecorded holds either the stored record, answered 201 with a Location, or
                    // the reason it could not be stored, answered 503 with that text.
                    if (const auto* why = std::get_if<std::string>(&recorded))
                      return respond(json_error(http::status::service_unavailable, *why));
                    respond(job_reply(http::status::created, std::get<JobRecord>(recorded), true));
                  });
    }};
  });
}

// DELETE removes the job; any other method reaching this route reads it.
Decision one_job(const RequestHead& request, std::int64_t id, JobControl& jobs) {
  if (request.method() == http::verb::delete_) {
    return Defer{[&jobs, id](Responder respond) {
      jobs.remove(id, [respond](JobCommand result) {
        switch (result) {
          case JobCommand::done: return respond(make_reply(http::status::no_content));
          case JobCommand::conflict: return respond(json_error(http::status::conflict, kStillRunning));
          case JobCommand::not_found: return respond(json_error(http::status::not_found, kNoSuchJob));
          // This breaks out to the 500 below the switch, which also covers any value not listed
          // here.
          case JobCommand::not_recorded: break;  // removing records nothing new
        }
        respond(make_reply(http::status::internal_server_error));
      });
    }};
  }
  // Read path: an absent record answers 404; otherwise the answer is 200 with the job and no
  // Location.
  return Defer{[&jobs, id](Responder respond) {
    jobs.get(id, [respond](std::optional<JobRecord> record) {
      respond(record ? job_reply(http::status::ok, *record, false) : json_error(http::status::not_found, kNoSuchJob));
    });
  }};
}

// The body must list the ids to forget, and JobControl reports back only the ids it actually
// forgot. The answer is built by hand because it holds nothing but integers, e.g. forgotten 3 and
// 7 give {"forgotten":[3,7]}, and none gives {"forgotten":[]}.
Decision forget_jobs(const RequestHead& request, JobControl& jobs) {
  return with_json_body(request, [&jobs](std::string body) -> Answer {
    auto read = read_job_ids(body);
    if (auto* error = std::get_if<std::string>(&read)) return json_error(http::status::bad_request, *error);
    return Defer{[&jobs, ids = std::get<std::vector<std::int64_t>>(std::move(read))](Responder respond) mutable {
      jobs.forget(std::move(ids), [respond](std::vector<std::int64_t> forgotten) {
        std::string out = R"({"forgotten":[)";
        for (std::size_t i = 0; i < forgotten.size(); ++i) {
          if (i) out += ',';
          out += std::to_string(forgotten[i]);
        }
        out += "]}";
        respond(json_reply(http::status::ok, out));
      });
    }};
  });
}

// The log goes back as plain UTF-8 text. A missing log answers 404 with the JSON error, not with
// an empty text.
Decision job_log(std::int64_t id, JobControl& jobs) {
  return Defer{[&jobs, id](Responder respond) {
    jobs.log(id, [respond](std::optional<std::string> log) {
      respond(log ? make_reply(http::status::ok, std::move(*log), "text/plain; charset=utf-8")
                  : json_error(http::status::not_found, kNoSuchJob));
    });
  }};
}

// A successful cancel answers 202 with the job as it now stands. A conflict means the job had
// already ended.
Decision cancel_job(std::int64_t id, JobControl& jobs) {
  return Defer{[&jobs, id](Responder respond) {
    jobs.cancel(id, [respond](JobCommand result, std::optional<JobRecord> record) {
      switch (result) {
        case JobCommand::done: return respond(job_reply(http::status::accepted, *record, false));
        case JobCommand::conflict: return respond(json_error(http::status::conflict, kAlreadyEnded));
        case JobCommand::not_found: return respond(json_error(http::status::not_found, kNoSuchJob));
        case JobCommand::not_recorded: break;  // cancelling records nothing new
      }
      respond(make_reply(http::status::internal_server_error));
    });
  }};
}

// 202 with the job, or why the command does not apply to it.
void answer_command(const Responder& respond, JobCommand result, const std::optional<JobRecord>& record,
                    std::string_view conflict) {
  // Shared by pause and resume, which differ only in the conflict text. not_recorded falls through
  // to the 500 below the switch.
  switch (result) {
    case JobCommand::done: return respond(job_reply(http::status::accepted, *record, false));
    case JobCommand::conflict: return respond(json_error(http::status::conflict, conflict));
    case JobCommand::not_found: return respond(json_error(http::status::not_found, kNoSuchJob));
    case JobCommand::not_recorded: break;  // these commands record no new job
  }
  respond(make_reply(http::status::internal_server_error));
}

Decision pause_job(std::int64_t id, JobControl& jobs) {
  return Defer{[&jobs, id](Responder respond) {
    jobs.pause(id, [respond](JobCommand result, std::optional<JobRecord> record) {
      answer_command(respond, result, record, kCannotPause);
    });
  }};
}

// Resume and retry take the worker so that the tasks they start report to that runtime, as with a
// new job.
Decision resume_job(std::int64_t id, JobControl& jobs, const RuntimeHandle& worker) {
  return Defer{[&jobs, id, worker](Responder respond) {
    jobs.resume(id, worker, [respond](JobCommand result, std::optional<JobRecord> record) {
      answer_command(respond, result, record, kCannotResume);
    });
  }};
}

// A done retry is answered like a creation: 201 with a Location for the returned record.
// not_recorded answers 503 with the reason JobControl gives, as create does.
Decision retry_job(std::int64_t id, JobControl& jobs, const RuntimeHandle& worker) {
  return Defer{[&jobs, id, worker](Responder respond) {
    jobs.retry(id, worker, [respond](JobCommand result, std::optional<JobRecord> record, std::string why) {
      switch (result) {
        case JobCommand::done: return respond(job_reply(http::status::created, *record, true));
        case JobCommand::conflict: return respond(json_error(http::status::conflict, kStillRunning));
        case JobCommand::not_found: return respond(json_error(http::status::not_found, kNoSuchJob));
        case JobCommand::not_recorded: return respond(json_error(http::status::service_unavailable, why));
      }
    });
  }};
}

// Built by hand from two integers, e.g. limits 4 and 2 give {"maxParallelJobs":4,"autoRetry":2}.
std::string settings_json(const JobSettings& settings) {
  return "{\"maxParallelJobs\":" + std::to_string(settings.max_parallel_jobs) +
         ",\"autoRetry\":" + std::to_string(settings.auto_retry) + "}";
}

// Any method but PUT reads the settings. PUT must name at least one setting. Both paths answer 200
// with the settings that apply afterwards, as JobControl reports them.
Decision job_settings(const RequestHead& request, JobControl& jobs) {
  if (request.method() != http::verb::put) {
    return Defer{[&jobs](Responder respond) {
      jobs.settings([respond](JobSettings settings) { respond(json_reply(http::status::ok, settings_json(settings))); });
    }};
  }
  return with_json_body(request, [&jobs](std::string body) -> Answer {
    auto read = read_job_settings(body);
    if (auto* error = std::get_if<std::string>(&read)) return json_error(http::status::bad_request, *error);
    return Defer{[&jobs, settings = std::get<JobSettingsChange>(read)](Responder respond) {
      jobs.change_settings(settings, [respond](JobSettings now) {
        respond(json_reply(http::status::ok, settings_json(now)));
      });
    }};
  });
}

}  // namespace

// Members are checked in the order they appear, and the first bad one decides the message. Any key
// other than url, preset and options is rejected. The url checks run after the loop, so the
// position of `url` in the object does not matter.
std::variant<JobRequestBody, std::string> read_job_request(std::string_view body) {
  auto parsed = parse_object(body);
  if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
  const json::object& object = std::get<json::object>(parsed);
  JobRequestBody out;
  bool has_url = false;
  for (const auto& member : object) {
    const std::string_view key = member.key();
    const json::value& value = member.value();
    if (key == "url") {
      if (!value.is_string()) return "`url` must be a string.";
      out.url = std::string(value.get_string());
      has_url = true;
    } else if (key == "preset") {
      // A null preset is treated as if it were absent and leaves the optional empty.
      if (value.is_null()) continue;
      if (!value.is_string()) return "`preset` must be a string or null.";
      out.preset = std::string(value.get_string());
      // An unknown name is rejected here, and the message lists every known preset so the client
      // can correct it.
      if (!is_known_preset(*out.preset))
        return "Unknown preset " + quoted_key(*out.preset) + "; the presets are: " + preset_list() + ".";
    } else if (key == "options") {
      // A null options value keeps the default DownloadOptions.
      if (value.is_null()) continue;
      auto options = read_download_options(value);
      if (auto* error = std::get_if<std::string>(&options)) return std::move(*error);
      out.options = std::get<DownloadOptions>(std::move(options));
    } else {
      return "Unknown member " + quoted_key(key) + "; a job takes `url`, `preset` and `options`.";
    }
  }
  if (!has_url) return "`url` is missing.";
  if (out.url.empty()) return "`url` is empty.";
  // The length is counted in bytes, so the limit is 8192 bytes of UTF-8 rather than characters.
  if (out.url.size() > kMaxJobUrlBytes) return "`url` is longer than 8 KiB.";
  return out;
}

// The object must hold exactly one member, `ids`, and it must be an array. Extra members give the
// shape message. The count is checked before the loop, so the reserve below never exceeds
// kMaxForgottenJobs. An empty array is accepted and forgets nothing.
std::variant<std::vector<std::int64_t>, std::string> read_job_ids(std::string_view body) {
  auto parsed = parse_object(body);
  if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
  const json::object& object = std::get<json::object>(parsed);
  constexpr std::string_view kShape = R"(The body must be {"ids": [job ids]}.)";
  const auto* ids = object.if_contains("ids");
  if (object.size() != 1 || !ids || !ids->is_array()) return std::string(kShape);
  if (ids->get_array().size() > kMaxForgottenJobs)
    return "`ids` may list at most " + std::to_string(kMaxForgottenJobs) + " jobs.";
  std::vector<std::int64_t> out;
  out.reserve(ids->get_array().size());
  for (const auto& id : ids->get_array()) {
    // Only values Boost.JSON stores as int64 pass, so 3.0 (a double) is refused, and so is a value
    // above the int64 range (stored as uint64).
    if (!id.is_int64() || id.get_int64() < 1) return std::string("`ids` must list job ids (whole numbers from 1).");
    out.push_back(id.get_int64());
  }
  return out;
}

std::variant<JobSettingsChange, std::string> read_job_settings(std::string_view body) {
  auto parsed = parse_object(body);
  if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
  const json::object& object = std::get<json::object>(parsed);
  constexpr std::string_view kSettings = "`maxParallelJobs` and `autoRetry`";
  // Accepts only an int64 from 0 up to `most`. For example 17 fails for maxParallelJobs, whose
  // limit is 16, and 2.0 fails because it is stored as a double.
  const auto whole_number = [](const json::value& value, std::int64_t most) -> std::optional<int> {
    if (!value.is_int64() || value.get_int64() < 0 || value.get_int64() > most) return std::nullopt;
    return static_cast<int>(value.get_int64());
  };
  JobSettingsChange out;
  for (const auto& member : object) {
    if (member.key() == "maxParallelJobs") {
      out.max_parallel_jobs = whole_number(member.value(), kMaxParallelJobs);
      if (!out.max_parallel_jobs)
        return "`maxParallelJobs` must be a whole number from 0 (no limit) to " + std::to_string(kMaxParallelJobs) +
               ".";
    } else if (member.key() == "autoRetry") {
      out.auto_retry = whole_number(member.value(), kMaxAutoRetries);
      if (!out.auto_retry)
        return "`autoRetry` must be a whole number from 0 (never) to " + std::to_string(kMaxAutoRetries) + ".";
    } else {
      return "Unknown setting " + quoted_key(member.key()) + "; the settings are " + std::string(kSettings) + ".";
    }
  }
  // A setting that is not mentioned stays nullopt and keeps its current value, but an empty object
  // such as {} is refused.
  if (!out.max_parallel_jobs && !out.auto_retry) return "No setting was given; the settings are " + std::string(kSettings) + ".";
  return out;
}

// Parameters other than limit and before are ignored, and a repeated one keeps its last value. For
// example ?limit=50&before=120 gives limit 50 and before 120, while ?limit=0 is refused.
std::variant<JobListQuery, std::string> read_job_list_query(std::string_view target) {
  JobListQuery query;
  auto url = boost::urls::parse_origin_form(target);
  if (!url) return std::string("The query cannot be read.");
  const auto whole_number = [](std::string_view text) -> std::optional<std::int64_t> {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts a leading minus and no plus, so the explicit '-' test plus the empty and
    // leftover checks leave only plain digit strings. Values beyond int64 fail through ec.
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty() || text.front() == '-') return std::nullopt;
    return value;
  };
  for (const auto& param : url->params()) {
    if (param.key == "limit") {
      const auto limit = whole_number(param.value);
      if (!limit || *limit < 1 || *limit > kMaxListLimit)
        return "`limit` must be a whole number from 1 to " + std::to_string(kMaxListLimit) + ".";
      query.limit = static_cast<int>(*limit);
    } else if (param.key == "before") {
      const auto before = whole_number(param.value);
      if (!before || *before < 1) return std::string("`before` must be a job id.");
      query.before = *before;
    }
  }
  return query;
}

// On /jobs, POST creates a job and any other method lists jobs. A route that is not handled here
// falls to the 404 JSON answer.
Decision jobs_decision(const RouteMatch& match, const RequestHead& request, JobControl& jobs,
                       const RuntimeHandle& worker) {
  switch (match.route) {
    case Route::jobs:
      return request.method() == http::verb::post ? create_job(request, jobs, worker) : list_jobs(request, jobs);
    case Route::jobs_forget:
      return forget_jobs(request, jobs);
    case Route::job:
      return one_job(request, match.job_id, jobs);
    case Route::job_log:
      return job_log(match.job_id, jobs);
    case Route::job_cancel:
      return cancel_job(match.job_id, jobs);
    case Route::job_retry:
      return retry_job(match.job_id, jobs, worker);
    case Route::job_pause:
      return pause_job(match.job_id, jobs);
    case Route::job_resume:
      return resume_job(match.job_id, jobs, worker);
    case Route::settings:
      return job_settings(request, jobs);
    default:
      break;
  }
  return json_error(http::status::not_found, "Not found.");
}

}  // namespace velmar
