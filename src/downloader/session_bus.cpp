/*
 * Looks up the session bus address from the environment, falling back to a socket named bus in the
 * runtime directory. It then opens a private connection, makes one blocking call and closes the
 * connection. Every error is cleared and shows only as a false result.
 */
#include "downloader/session_bus.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace velmar {
namespace {

std::optional<std::string> session_bus_address() {
  // A non-empty DBUS_SESSION_BUS_ADDRESS is used as it stands, ahead of the runtime-directory
  // socket.
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) return env;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    // Only an existing Unix socket counts; a missing path or another kind of file gives no
    // address, and so no connection.
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      // The path is escaped as a D-Bus address value, and GLib's copy is freed once appended.
      gchar* escaped = g_dbus_address_escape_value(socket.c_str());
      std::string address = std::string("unix:path=") + escaped;
      g_free(escaped);
      return address;
    }
  }
  return std::nullopt;
}

}  // namespace

bool call_session_bus(const char* name, const char* object_path, const char* interface, const char* method,
                      GVariant* parameters, int timeout_ms) {
  // Owned here from the start, so every way out releases it.
  g_variant_ref_sink(parameters);
  const auto address = session_bus_address();
  GError* error = nullptr;
  GDBusConnection* connection =
      address ? g_dbus_connection_new_for_address_sync(
                    address->c_str(),
                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                    nullptr, nullptr, &error)
              : nullptr;
  // The connect error is dropped here, so error is null again before the call reuses it.
  g_clear_error(&error);
  if (!connection) {
    g_variant_unref(parameters);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(connection, name, object_path, interface, method, parameters,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
  // Released after the call whether it was answered or not, balancing the sink above.
  g_variant_unref(parameters);
  const bool answered = reply != nullptr;
  if (reply) g_variant_unref(reply);
  g_clear_error(&error);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return answered;
}

}  // namespace velmar
