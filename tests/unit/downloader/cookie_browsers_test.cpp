/*
 * Checks that installed_cookie_browsers finds browsers by asking a supplied predicate whether
 * particular profile folders exist under the home and config directories, which lets the test fake
 * the file system with a set of path strings. The expected vectors fix both which names are
 * reported and their order. A browser with a folder in two known places is reported once.
 */
#include "downloader/cookie_browsers.h"

#include <gtest/gtest.h>

#include <set>

namespace velmar {
namespace {

TEST(CookieBrowsers, FoundWhereYtdlpLooksForTheirProfiles) {
  const std::filesystem::path home = "/home/u";
  const std::filesystem::path config = "/home/u/.config";
  // Existing folders are matched as whole path strings. The last row puts folders where the
  // function does not look, so nothing is found.
  const struct {
    std::set<std::string> folders;
    std::vector<std::string> found;
  } cases[] = {
      {{}, {}},
      {{"/home/u/.mozilla/firefox"}, {"firefox"}},
      {{"/home/u/.config/mozilla/firefox"}, {"firefox"}},
      {{"/home/u/snap/firefox/common/.mozilla/firefox", "/home/u/.mozilla/firefox"}, {"firefox"}},  // once
      {{"/home/u/.var/app/org.mozilla.firefox/.mozilla/firefox"}, {"firefox"}},
      {{"/home/u/.config/chromium", "/home/u/.config/google-chrome"}, {"chromium", "chrome"}},
      {{"/home/u/.config/BraveSoftware/Brave-Browser", "/home/u/.config/vivaldi"}, {"brave", "vivaldi"}},
      {{"/home/u/.config/microsoft-edge", "/home/u/.config/opera"}, {"edge", "opera"}},
      {{"/home/u/chromium", "/home/u/.config/firefox"}, {}},  // not where yt-dlp looks
  };
  for (const auto& c : cases) {
    const auto found = installed_cookie_browsers(
        home, config, [&](const std::filesystem::path& p) { return c.folders.contains(p.string()); });
    EXPECT_EQ(found, c.found);
  }
}

}  // namespace
}  // namespace velmar
