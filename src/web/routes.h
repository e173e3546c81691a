#pragma once
// The route table: exact paths with method guards, and two mounts that take
// every method and every path below them.
#include <boost/beast/http/verb.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

enum class Route {
  ws, ws_paced, preview, static_files, download, open_dir, lossless_cut,
  // The job API: the list and new jobs, one job, its log, its commands, the
  // live list, the settings, probing a link and the browsers to take cookies from.
  jobs, jobs_ws, jobs_forget, job, job_log, job_cancel, job_retry, job_pause, job_resume, settings, probe, cookie_browsers,
  // A job's finished video handed to the desktop, and which desktop programs there are.
  task_play, task_show, desktop_tools,
  method_not_allowed, not_found
};

struct RouteMatch {
  Route route = Route::not_found;
  std::string_view tail;     // for the mounts: the path after the mount prefix; for one video of a job: its task id
  std::int64_t job_id = 0;   // for the routes of one job; 0 when the path names none
  std::string_view allow;    // for method_not_allowed: the methods the path takes
};

/// A job id as a path segment: a positive decimal number without leading
/// zeros; nullopt for anything else.
std::optional<std::int64_t> parse_job_id(std::string_view segment);

/// Decodes %XX escapes; escapes that do not parse stay as they are. With
/// `keep_reserved`, %25, %2F and %2B stay encoded.
std::string percent_decode(std::string_view text, bool keep_reserved = false);

/// The path used for matching: query dropped, percent-escapes decoded except
/// %25, %2F and %2B, which a mount must still see encoded.
std::string routing_path(std::string_view target);

/// First entry whose path matches and whose guard admits the method.
RouteMatch match_route(boost::beast::http::verb method, std::string_view path);

}  // namespace velmar
