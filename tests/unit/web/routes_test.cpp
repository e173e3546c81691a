/*
 * Tests routing_path, which turns a request target into the path used for routing, and
 * match_route, which maps a method and path to a Route with its job id, tail and Allow text. Each
 * test is a table of inputs and expected fields checked in one loop, and each failure names its
 * input.
 */
#include "web/routes.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

using boost::beast::http::verb;

// The query is dropped before decoding, and %2F in either case, %25 and %2B stay encoded while
// other escapes decode. Malformed escapes such as %zz or a trailing %4 are kept as written.
TEST(RoutingPath, DropsQueryAndDecodesAllButThreeEscapes) {
  const struct {
    const char* target;
    const char* path;
  } cases[] = {
      {"/download?x=1", "/download"},
      {"/static/%69ndex.html", "/static/index.html"},
      {"/static/a%2Fb", "/static/a%2Fb"},
      {"/static/a%2fb", "/static/a%2fb"},
      {"/static/100%25", "/static/100%25"},
      {"/static/a%2Bb", "/static/a%2Bb"},
      {"/static/a%20b%C3%A9", "/static/a b\xc3\xa9"},
      {"/static/%zz%4", "/static/%zz%4"},
      {"/st%61tic/x?q=%41", "/static/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(routing_path(c.target), c.path) << c.target;
}

// Paths match exactly, including case and trailing slash, and these routes answer a wrong method
// with not_found. /static and /preview are mounts that take any method and need a '/' or the end
// of the path after the prefix, so /staticx does not match.
TEST(MatchRoute, ExactPathsWithMethodGuardsFallThroughTo404) {
  const struct {
    verb method;
    const char* path;
    Route route;
  } cases[] = {
      {verb::get, "/ws", Route::ws},
      {verb::post, "/ws", Route::not_found},
      {verb::get, "/ws/", Route::not_found},
      {verb::get, "/ws/paced", Route::ws_paced},
      {verb::post, "/ws/paced", Route::not_found},
      {verb::get, "/ws/paced/", Route::not_found},
      {verb::post, "/download", Route::download},
      {verb::get, "/download", Route::not_found},
      {verb::post, "/download/", Route::not_found},
      {verb::post, "/Download", Route::not_found},
      {verb::post, "/open-dir", Route::open_dir},
      {verb::get, "/open-dir", Route::not_found},
      {verb::post, "/lossless-cut", Route::lossless_cut},
      {verb::put, "/lossless-cut", Route::not_found},
      {verb::get, "/static", Route::static_files},
      {verb::post, "/static/index.html", Route::static_files},
      {verb::options, "/preview/a.mp4", Route::preview},
      {verb::get, "/staticx", Route::not_found},
      {verb::get, "/previews/a", Route::not_found},
      {verb::get, "/", Route::not_found},
  };
  // The method is cast to int so that it prints in failure output.
  for (const auto& c : cases)
    EXPECT_EQ(match_route(c.method, c.path).route, c.route) << c.path << " " << static_cast<int>(c.method);
}

// The tail keeps its leading slash and any doubled slashes, and is empty for the bare prefix.
TEST(MatchRoute, MountTailIsThePathAfterThePrefix) {
  EXPECT_EQ(match_route(verb::get, "/static").tail, "");
  EXPECT_EQ(match_route(verb::get, "/static/").tail, "/");
  EXPECT_EQ(match_route(verb::get, "/preview//a/b.mp4").tail, "//a/b.mp4");
}

// A wrong method on these routes gives method_not_allowed with the route's Allow list, and the job
// id is still parsed. A segment of digits that is not a canonical number, such as 012 or one too
// large, still routes with id 0. Signs and trailing letters give not_found, which always leaves id
// 0.
TEST(MatchRoute, TheJobApiTakesItsMethodsAndAnswersOthers405) {
  const struct {
    verb method;
    const char* path;
    Route route;
    std::int64_t id;
    const char* allow;
  } cases[] = {
      {verb::get, "/jobs", Route::jobs, 0, ""},
      {verb::head, "/jobs", Route::jobs, 0, ""},
      {verb::post, "/jobs", Route::jobs, 0, ""},
      {verb::delete_, "/jobs", Route::method_not_allowed, 0, "GET, HEAD, POST"},
      {verb::get, "/jobs/", Route::not_found, 0, ""},
      {verb::get, "/jobs/ws", Route::jobs_ws, 0, ""},
      {verb::post, "/jobs/ws", Route::method_not_allowed, 0, "GET"},
      {verb::get, "/jobs/12", Route::job, 12, ""},
      {verb::delete_, "/jobs/12", Route::job, 12, ""},
      {verb::post, "/jobs/12", Route::method_not_allowed, 12, "GET, HEAD, DELETE"},
      {verb::get, "/jobs/012", Route::job, 0, ""},  // names no job: the route's own 404
      {verb::get, "/jobs/99999999999999999999", Route::job, 0, ""},
      {verb::get, "/jobs/12x", Route::not_found, 0, ""},
      {verb::get, "/jobs/-1", Route::not_found, 0, ""},
      {verb::get, "/jobs/12/log", Route::job_log, 12, ""},
      {verb::post, "/jobs/12/cancel", Route::job_cancel, 12, ""},
      {verb::get, "/jobs/12/cancel", Route::method_not_allowed, 12, "POST"},
      {verb::post, "/jobs/12/retry", Route::job_retry, 12, ""},
      {verb::post, "/jobs/12/retry/", Route::not_found, 0, ""},
      {verb::post, "/jobs/12/pause", Route::job_pause, 12, ""},
      {verb::get, "/jobs/12/pause", Route::method_not_allowed, 12, "POST"},
      {verb::post, "/jobs/12/resume", Route::job_resume, 12, ""},
      {verb::delete_, "/jobs/12/resume", Route::method_not_allowed, 12, "POST"},
      {verb::post, "/jobs/12/resume/", Route::not_found, 0, ""},
      {verb::post, "/jobs/12/other", Route::not_found, 0, ""},
      {verb::get, "/settings", Route::settings, 0, ""},
      {verb::put, "/settings", Route::settings, 0, ""},
      {verb::post, "/settings", Route::method_not_allowed, 0, "GET, HEAD, PUT"},
      {verb::post, "/probe", Route::probe, 0, ""},
      {verb::get, "/probe", Route::method_not_allowed, 0, "POST"},
      {verb::get, "/cookie-browsers", Route::cookie_browsers, 0, ""},
  };
  // Route, job id and Allow text are checked separately so that each field's failure is reported
  // on its own.
  for (const auto& c : cases) {
    const RouteMatch match = match_route(c.method, c.path);
    EXPECT_EQ(match.route, c.route) << c.path << " " << static_cast<int>(c.method);
    EXPECT_EQ(match.job_id, c.id) << c.path;
    EXPECT_EQ(match.allow, c.allow) << c.path;
  }
}

// The task segment goes into tail unchecked, as any one non-empty segment, while the job id still
// follows the digit rules. method_not_allowed leaves the tail empty. An empty task segment, extra
// segments, an unknown action or a non-digit job segment give not_found.
TEST(MatchRoute, OneVideoOfAJobAndTheDesktopToolsHaveTheirOwnRoutes) {
  const struct {
    verb method;
    const char* path;
    Route route;
    std::int64_t id;
    const char* task;
    const char* allow;
  } cases[] = {
      {verb::post, "/jobs/12/tasks/3/play", Route::task_play, 12, "3", ""},
      {verb::post, "/jobs/12/tasks/3/show", Route::task_show, 12, "3", ""},
      {verb::post, "/jobs/12/tasks/307/show", Route::task_show, 12, "307", ""},
      // Ids that name nothing still reach the route, which says what is missing.
      {verb::post, "/jobs/012/tasks/3/play", Route::task_play, 0, "3", ""},
      {verb::post, "/jobs/12/tasks/x/play", Route::task_play, 12, "x", ""},
      {verb::get, "/jobs/12/tasks/3/play", Route::method_not_allowed, 12, "", "POST"},
      {verb::delete_, "/jobs/12/tasks/3/show", Route::method_not_allowed, 12, "", "POST"},
      {verb::post, "/jobs/12/tasks//play", Route::not_found, 0, "", ""},
      {verb::post, "/jobs/12/tasks/3/play/", Route::not_found, 0, "", ""},
      {verb::post, "/jobs/12/tasks/3/4/play", Route::not_found, 0, "", ""},
      {verb::post, "/jobs/12/tasks/3/open", Route::not_found, 0, "", ""},
      {verb::post, "/jobs/12/tasks/3", Route::not_found, 0, "", ""},
      {verb::post, "/jobs/12/tasks", Route::not_found, 0, "", ""},
      {verb::post, "/jobs/x/tasks/3/play", Route::not_found, 0, "", ""},
      {verb::get, "/desktop-tools", Route::desktop_tools, 0, "", ""},
      {verb::head, "/desktop-tools", Route::desktop_tools, 0, "", ""},
      {verb::post, "/desktop-tools", Route::method_not_allowed, 0, "", "GET, HEAD"},
      {verb::get, "/desktop-tools/", Route::not_found, 0, "", ""},
  };
  // The tail is checked as well here, since it carries the task segment.
  for (const auto& c : cases) {
    const RouteMatch match = match_route(c.method, c.path);
    EXPECT_EQ(match.route, c.route) << c.path << " " << static_cast<int>(c.method);
    EXPECT_EQ(match.job_id, c.id) << c.path;
    EXPECT_EQ(match.tail, c.task) << c.path;
    EXPECT_EQ(match.allow, c.allow) << c.path;
  }
}

}  // namespace
}  // namespace velmar
