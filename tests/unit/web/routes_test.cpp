#include "web/routes.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

using boost::beast::http::verb;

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

TEST(MatchRoute, ExactPathsWithMethodGuardsFallThroughTo404) {
  const struct {
    verb method;
    const char* path;
    Route route;
  } cases[] = {
      {verb::get, "/ws", Route::ws},
      {verb::post, "/ws", Route::not_found},
      {verb::get, "/ws/", Route::not_found},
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
  for (const auto& c : cases)
    EXPECT_EQ(match_route(c.method, c.path).route, c.route) << c.path << " " << static_cast<int>(c.method);
}

TEST(MatchRoute, MountTailIsThePathAfterThePrefix) {
  EXPECT_EQ(match_route(verb::get, "/static").tail, "");
  EXPECT_EQ(match_route(verb::get, "/static/").tail, "/");
  EXPECT_EQ(match_route(verb::get, "/preview//a/b.mp4").tail, "//a/b.mp4");
}

}  // namespace
}  // namespace velmar
