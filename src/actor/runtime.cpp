/*
 * Runs the thread's io_context until it stops, and restarts the loop after any handler throws so
 * that no event ends the thread.
 */
#include "actor/runtime.h"

#include "base/console.h"

#include <exception>
#include <string>

namespace velmar {

void Runtime::run(std::string_view what_runs) {
  for (;;) {
    try {
      context_.run();
      // Reached only when run() returns normally.
      return;
    } catch (const std::exception& e) {
      print_error_line("velmar: " + std::string(what_runs) + " failed to handle an event and goes on: " + e.what());
    } catch (...) {
      print_error_line("velmar: " + std::string(what_runs) + " failed to handle an event and goes on");
    }
  }
}

}  // namespace velmar
