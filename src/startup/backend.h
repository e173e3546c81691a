#pragma once
// The backend thread: its actor system, the registry and the server.
#include "actor/runtime.h"
#include "startup/close_hook.h"
#include "startup/startup_channel.h"

#include <functional>
#include <memory>
#include <system_error>

namespace velmar {

/// Creates the registry and the jobs, binds and starts the server and sends
/// its control handle; `done` gets the server's result (a bind failure at
/// once). `on_close` learns what to do when the window closes.
void run_backend(const std::shared_ptr<Runtime>& backend, StartupSender& sender, CloseHook& on_close,
                 std::function<void(std::error_code)> done);

/// Body of the backend thread: runs `run_backend` to completion, writes the
/// failure line, and only then lets go of the sender, so that main cannot end
/// the process before the line is out.
void backend_thread(StartupSender sender, std::shared_ptr<CloseHook> on_close);

}  // namespace velmar
