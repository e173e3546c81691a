// start_frontend: loads the window module beside the program and runs it.
#include "base/console.h"
#include "webview/window.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace velmar {
namespace {

[[noreturn]] void cannot_open_window(const std::string& why) {
  print_error_line("velmar: cannot open the window: " + why);
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

FrontendError start_frontend(std::function<void()> before_exit) {
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) cannot_open_window("the program's own path is unknown: " + ec.message());
  const auto module = program.parent_path() / kWindowModule;
  // Never unloaded: the GUI libraries keep threads and handlers of their own.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) cannot_open_window(::dlerror());
  auto entry = reinterpret_cast<WindowEntry>(::dlsym(handle, kWindowEntry));
  if (!entry) cannot_open_window(::dlerror());
  // Kept for the process's life: the window's handlers may run at any time.
  static WindowHooks hooks;
  hooks.before_exit = std::move(before_exit);
  hooks.print_line = print_line;
  hooks.print_error_line = print_error_line;
  FrontendError error;
  entry(hooks, error);
  return error;
}

}  // namespace velmar
