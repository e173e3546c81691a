#pragma once
// The application window: a GTK window whose whole content is the page.
// GTK and WebKit live in a module of their own, loaded only once the server
// listens, so that the program's start does not wait for them.
#include <functional>
#include <string>
#include <string_view>

namespace velmar {

/// Why the web view could not be set up.
struct FrontendError {
  std::string what;
};

/// Builds the window and the web view and runs the GUI loop on the calling
/// (main) thread. Closing the window runs `before_exit` and ends the process
/// with status 0; the call returns only when the web view cannot be set up.
/// Without a display, or without the window module, the process ends with a
/// message and status 1.
FrontendError start_frontend(std::function<void()> before_exit = {});

/// What the window module takes from the program: the console is the
/// program's, so that its lines never interleave with the others.
struct WindowHooks {
  std::function<void()> before_exit;
  void (*print_line)(std::string_view text) = nullptr;
  void (*print_error_line)(std::string_view text) = nullptr;
};

/// The window module's entry point, looked up by `kWindowEntry`.
using WindowEntry = void (*)(WindowHooks& hooks, FrontendError& error);
inline constexpr const char* kWindowEntry = "velmar_run_window";
/// The module's file, in a folder beside the program. Not beside it: a
/// shared object right in /usr/lib/velmar would get the package ldconfig
/// calls that a private module has no use for.
inline constexpr const char* kWindowModule = "modules/velmar-window.so";

}  // namespace velmar
