#pragma once
// The application window: a GTK window whose whole content is the page.
#include <functional>
#include <string>

namespace velmar {

/// Why the web view could not be set up.
struct FrontendError {
  std::string what;
};

/// Builds the window and the web view and runs the GUI loop on the calling
/// (main) thread. Closing the window runs `before_exit` and ends the process
/// with status 0; the call returns only when the web view cannot be set up.
/// Without a display the process ends with a message and status 1.
FrontendError start_frontend(std::function<void()> before_exit = {});

}  // namespace velmar
