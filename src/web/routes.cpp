/*
 * Maps a method and a decoded path to a Route. routing_path drops the query and decodes escapes,
 * then match_route tries the WebSocket paths, the two mounts and the POST-only actions before
 * api_route. RouteMatch.tail views into the path passed in, so that string must outlive the match.
 */
#include "web/routes.h"

#include <boost/url/decode_view.hpp>
#include <boost/url/pct_string_view.hpp>

namespace velmar {
namespace {

using boost::beast::http::verb;

bool is_kept_escape(std::string_view escape) {
  if (escape.size() != 3) return false;
  const char a = escape[1];
  // OR-ing 0x20 lowercases a hex letter, so %2F and %2f, and %2B and %2b, all qualify; the digit
  // '5' already has that bit set.
  const char b = static_cast<char>(escape[2] | 0x20);
  return (a == '2' && (b == '5' || b == 'f' || b == 'b'));
}

// Matches "/prefix" itself and every path below it, but not "/prefixfoo".
bool mount_matches(std::string_view path, std::string_view prefix, std::string_view& tail) {
  if (!path.starts_with(prefix)) return false;
  tail = path.substr(prefix.size());
  // For "/static/a.js" the tail is "/a.js"; for "/staticx" the prefix matches, but the tail starts
  // with 'x', so it is refused.
  return tail.empty() || tail.front() == '/';
}

// HEAD is admitted wherever GET is.
bool is_get(verb method) { return method == verb::get || method == verb::head; }

// The job API answers a known path with a wrong method by 405, so a script
// learns what it may do there.
RouteMatch api_route(verb method, std::string_view path) {
  // Yields the route when the method is admitted, or otherwise a 405 match with the allowed
  // methods; the job id is kept either way.
  const auto only = [&](bool admitted, Route route, std::string_view allow, std::int64_t id = 0) {
    return admitted ? RouteMatch{route, {}, id, {}} : RouteMatch{Route::method_not_allowed, {}, id, allow};
  };
  if (path == "/jobs") {
    if (is_get(method)) return RouteMatch{Route::jobs, {}, 0, {}};
    return only(method == verb::post, Route::jobs, "GET, HEAD, POST");
  }
  if (path == "/jobs/ws") return only(method == verb::get, Route::jobs_ws, "GET");
  if (path == "/jobs/forget") return only(method == verb::post, Route::jobs_forget, "POST");
  if (path == "/settings") return only(is_get(method) || method == verb::put, Route::settings, "GET, HEAD, PUT");
  if (path == "/probe") return only(method == verb::post, Route::probe, "POST");
  if (path == "/cookie-browsers") return only(is_get(method), Route::cookie_browsers, "GET, HEAD");
  if (path == "/desktop-tools") return only(is_get(method), Route::desktop_tools, "GET, HEAD");
  if (!path.starts_with("/jobs/")) return {};
  std::string_view rest = path.substr(6);
  const auto slash = rest.find('/');
  const std::string_view segment = rest.substr(0, slash);
  if (segment.empty() || segment.find_first_not_of("0123456789") != std::string_view::npos) return {};
  // A well-formed path whose number names no job (0, 007, too large) still
  // gets the job routes' own "No such job." answer.
  const std::int64_t id = parse_job_id(segment).value_or(0);
  if (slash == std::string_view::npos)
    return only(is_get(method) || method == verb::delete_, Route::job, "GET, HEAD, DELETE", id);
  const std::string_view action = rest.substr(slash);
  if (action.starts_with("/tasks/")) {
    // One video of the job: /tasks/{taskId}/play or /show.
    const std::string_view task = action.substr(7, action.find('/', 7) - 7);
    const std::string_view what = action.substr(7 + task.size());
    const Route route = what == "/play" ? Route::task_play : what == "/show" ? Route::task_show : Route::not_found;
    if (task.empty() || route == Route::not_found) return {};
    RouteMatch match = only(method == verb::post, route, "POST", id);
    // The task id is set only when the method was admitted.
    if (match.route == route) match.tail = task;
    return match;
  }
  if (action == "/log") return only(is_get(method), Route::job_log, "GET, HEAD", id);
  if (action == "/cancel") return only(method == verb::post, Route::job_cancel, "POST", id);
  if (action == "/retry") return only(method == verb::post, Route::job_retry, "POST", id);
  if (action == "/pause") return only(method == verb::post, Route::job_pause, "POST", id);
  if (action == "/resume") return only(method == verb::post, Route::job_resume, "POST", id);
  return {};
}

}  // namespace

std::optional<std::int64_t> parse_job_id(std::string_view segment) {
  // A limit of 18 digits keeps id * 10 + digit below the int64 maximum; the leading-zero test also
  // refuses "0" itself.
  if (segment.empty() || segment.size() > 18 || segment.front() == '0') return std::nullopt;
  std::int64_t id = 0;
  for (char c : segment) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + (c - '0');
  }
  return id;
}

std::string percent_decode(std::string_view text, bool keep_reserved) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto pct = text.find('%');
    out.append(text.substr(0, pct));
    if (pct == std::string_view::npos) break;
    const auto escape = text.substr(pct, 3);
    auto valid = boost::urls::make_pct_string_view(escape);
    // An invalid escape, or one cut short at the end as in "100%" or "%zz", emits a literal '%'
    // and resumes one byte later, so what follows is copied as plain text.
    if (!valid || escape.size() != 3) {
      out += '%';
      text.remove_prefix(pct + 1);
      continue;
    }
    // A kept escape is copied unchanged, in its original letter case.
    if (keep_reserved && is_kept_escape(escape)) out.append(escape);
    else for (char c : valid->decode()) out += c;
    text.remove_prefix(pct + 3);
  }
  return out;
}

std::string routing_path(std::string_view target) {
  return percent_decode(target.substr(0, target.find('?')), /*keep_reserved=*/true);
}

RouteMatch match_route(verb method, std::string_view path) {
  std::string_view tail;
  // /ws, /ws/paced and the POST-only paths with any other method fall through to api_route, which
  // does not know them and answers not_found instead of 405.
  if (path == "/ws" && method == verb::get) return RouteMatch{Route::ws, {}, 0, {}};
  if (path == "/ws/paced" && method == verb::get) return RouteMatch{Route::ws_paced, {}, 0, {}};
  if (mount_matches(path, "/preview", tail)) return RouteMatch{Route::preview, tail, 0, {}};
  if (mount_matches(path, "/static", tail)) return RouteMatch{Route::static_files, tail, 0, {}};
  if (method == verb::post) {
    if (path == "/download") return RouteMatch{Route::download, {}, 0, {}};
    if (path == "/open-dir") return RouteMatch{Route::open_dir, {}, 0, {}};
    if (path == "/lossless-cut") return RouteMatch{Route::lossless_cut, {}, 0, {}};
  }
  return api_route(method, path);
}

}  // namespace velmar
