/*
 * Finds the browsers whose profile folders exist by checking a fixed table of candidate locations
 * through an injected folder test, so the search can run against any home. The form without
 * arguments resolves the home and configuration folders from the environment and tests the real
 * filesystem.
 */
#include "downloader/cookie_browsers.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <string_view>

namespace velmar {

namespace {

// One candidate folder; several entries can name the same browser.
struct Place {
  std::string_view browser;
  bool in_config;           // below the configuration folder, else below home
  std::string_view folder;
};

// Where yt-dlp looks: Firefox in its classic, XDG, Flatpak and Snap homes;
// the Chromium family in the configuration folder.
constexpr std::array kPlaces{
    Place{"firefox", false, ".mozilla/firefox"},
    Place{"firefox", true, "mozilla/firefox"},
    Place{"firefox", false, ".var/app/org.mozilla.firefox/.mozilla/firefox"},
    Place{"firefox", false, ".var/app/org.mozilla.firefox/config/mozilla/firefox"},
    Place{"firefox", false, "snap/firefox/common/.mozilla/firefox"},
    Place{"chromium", true, "chromium"},
    Place{"chrome", true, "google-chrome"},
    Place{"brave", true, "BraveSoftware/Brave-Browser"},
    Place{"edge", true, "microsoft-edge"},
    Place{"opera", true, "opera"},
    Place{"vivaldi", true, "vivaldi"},
};

}  // namespace

std::vector<std::string> installed_cookie_browsers(
    const std::filesystem::path& home, const std::filesystem::path& config_home,
    const std::function<bool(const std::filesystem::path&)>& is_folder) {
  std::vector<std::string> found;
  for (const auto& place : kPlaces) {
    // The places of one browser sit next to each other, so once that browser is found its
    // remaining places are skipped and it is listed once.
    if (!found.empty() && found.back() == place.browser) continue;
    if (is_folder((place.in_config ? config_home : home) / place.folder)) found.emplace_back(place.browser);
  }
  return found;
}

std::vector<std::string> installed_cookie_browsers() {
  std::filesystem::path home;
  // An empty HOME counts as unset; the password database is the fallback, and home stays empty if
  // both fail.
  if (const char* env = std::getenv("HOME"); env && *env) home = env;
  else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  std::filesystem::path config = home / ".config";
  // XDG_CONFIG_HOME is used only when it is an absolute path; otherwise the folder is
  // home/.config.
  if (const char* env = std::getenv("XDG_CONFIG_HOME"); env && *env == '/') config = env;
  return installed_cookie_browsers(home, config, [](const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overload keeps an unreadable path from throwing, and such a path counts as no
    // folder.
    return std::filesystem::is_directory(path, ec);
  });
}

}  // namespace velmar
