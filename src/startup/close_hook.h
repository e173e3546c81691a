#pragma once
// What must happen when the window closes and the process ends at once: set
// by the backend thread once it exists, run by the window's thread.
#include <functional>
#include <mutex>

namespace velmar {

class CloseHook {
 public:
  void set(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    action_ = std::move(action);
  }

  /// Runs the action, if one was set; safe from any thread.
  void run() {
    std::function<void()> action;
    {
      std::lock_guard lock(mutex_);
      action = action_;
    }
    if (action) action();
  }

 private:
  std::mutex mutex_;
  std::function<void()> action_;
};

}  // namespace velmar
