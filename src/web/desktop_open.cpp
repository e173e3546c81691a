#include "web/desktop_open.h"

#include "downloader/process.h"
#include "downloader/session_bus.h"
#include "web/desktop_files.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gio/gio.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

namespace velmar {
namespace {

// Long enough for a file manager that D-Bus starts on demand, short enough
// that a hung one soon gives way to opening the folder.
constexpr int kShowItemsTimeoutMs = 10'000;

// True once the file manager has said it shows the file.
bool file_manager_shows(const std::string& uri) {
  const gchar* uris[] = {uri.c_str(), nullptr};
  return call_session_bus("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                          "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                          kShowItemsTimeoutMs);
}

}  // namespace

bool open_with_default_application(const std::filesystem::path& file) {
  return !std::holds_alternative<std::error_code>(spawn_detached("xdg-open", {file.string()}));
}

void show_in_file_manager(const std::filesystem::path& file) {
  if (file_manager_shows(file_uri(file.native()))) return;
  (void)spawn_detached("xdg-open", {file.parent_path().string()});  // a missing opener goes unnoticed
}

void run_desktop_call(std::function<void()> work) {
  // A thread of its own: a file manager that takes its time must not hold
  // up the file reads of the shared blocking pool. Never destroyed, as a
  // call may still be posted while the process ends.
  static auto* thread = new boost::asio::thread_pool(1);
  boost::asio::post(*thread, std::move(work));
}

bool lossless_cut_installed() {
  // Looked up as starting it would: glibc's default when PATH is unset.
  const char* path = std::getenv("PATH");
  return is_on_search_path("losslesscut", path ? path : "/bin:/usr/bin");
}

}  // namespace velmar
