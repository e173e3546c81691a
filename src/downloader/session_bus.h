#pragma once
// One method call on the desktop's session bus, for the notification and the
// file manager.
#include <gio/gio.h>

namespace velmar {

/// Calls `method` on the session bus (found as sd-bus and other clients find
/// it: unlike GIO's own lookup this never autolaunches a bus daemon) over a
/// connection of its own, waiting at most `timeout_ms`. Takes `parameters`
/// (a floating GVariant) in every case. True when the call was answered
/// without an error.
bool call_session_bus(const char* name, const char* object_path, const char* interface, const char* method,
                      GVariant* parameters, int timeout_ms);

}  // namespace velmar
