// Velmar: a desktop media downloader. The backend serves the page and runs
// the downloads on its own threads; the main thread shows the window.
#include "startup/backend.h"
#include "startup/close_hook.h"
#include "startup/descriptor_limit.h"
#include "base/console.h"
#include "startup/startup_channel.h"
#include "base/text_forms.h"
#include "webview/window.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

// Ends the process without running static destructors: other threads
// (backend, workers, jobs) may still be running.
[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int main() {
  using namespace velmar;

  // Resolve and show the working directory; ./out and ./static hang off it.
  std::error_code ec;
  const auto cwd = std::filesystem::canonical(".", ec);
  if (ec) {
    print_error_line("velmar: cannot resolve the working directory: " + os_error_text(ec.value()));
    end_process(1);
  }
  print_line("Working directory: " + debug_quote(cwd.native()));

  // Room for many connections; the server caps them below the limit.
  raise_descriptor_limit();

  // Start the backend and wait until its server listens.
  auto [sender, receiver] = make_startup_channel();
  auto on_close = std::make_shared<CloseHook>();
  try {
    std::thread(backend_thread, std::move(sender), on_close).detach();
  } catch (const std::system_error& e) {
    print_error_line(std::string("velmar: cannot start the backend thread: ") + e.what());
    end_process(1);
  }
  auto server = receiver.receive();
  if (!server) {
    print_error_line("velmar: the backend did not start; see the message above.");
    end_process(1);
  }
  print_line("Backend started successfully.");

  // Run the window; this returns only when the web view could not be set up.
  // Closing it stops the running downloads first, so none goes on unwatched.
  (void)start_frontend([on_close] { on_close->run(); });

  // Without a window there is nothing to serve: stop the server gracefully.
  server->stop(true).wait();
  end_process(0);
}
