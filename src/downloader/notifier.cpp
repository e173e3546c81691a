/*
 * Sends a desktop notification through the session bus's notification service when a download
 * completes. The application name is the running executable's file name, and the body is built
 * from the URL. If either is not valid UTF-8, nothing is sent, and the call's result is discarded.
 */
#include "downloader/notifier.h"

#include "downloader/session_bus.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

namespace velmar {
namespace {

constexpr int kCallTimeoutMs = 25'000;  // GIO's default; a hung server must not hold the job forever

std::string executable_name() {
  std::string path(4096, '\0');
  // readlink writes no terminating NUL, so the count it returns is the name's length; if it fails,
  // libc's short program name is used.
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return program_invocation_short_name;
  path.resize(static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// D-Bus strings must be UTF-8 without NUL; GVariant would abort on others.
bool sendable(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

}  // namespace

void notify_completed(std::string_view url) {
  const std::string app_name = executable_name();
  std::string body(url);
  body += " has been downloaded.";
  // Checking both strings before building the GVariant keeps an invalid string from aborting the
  // process.
  if (!sendable(app_name) || !sendable(body)) return;

  (void)call_session_bus(
      "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susss@as@a{sv}i)", app_name.c_str(), 0u, "firefox", "Task completed!", body.c_str(),
                    g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0),
                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1),
      kCallTimeoutMs);
}

}  // namespace velmar
