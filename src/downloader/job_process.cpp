#include "downloader/job_process.h"

#include <signal.h>

namespace velmar {

void JobProcess::attach(pid_t pid) {
  std::lock_guard lock(mutex_);
  group_ = pid;
  if (kill_requested_) ::kill(-group_, SIGKILL);
  else if (cancel_requested_) ::kill(-group_, SIGINT);
}

void JobProcess::request_kill() {
  std::lock_guard lock(mutex_);
  kill_requested_ = true;
  if (group_ > 0 && !reaped_) ::kill(-group_, SIGKILL);
}

void JobProcess::request_cancel() {
  std::lock_guard lock(mutex_);
  cancel_requested_ = true;
  if (group_ > 0 && !reaped_) ::kill(-group_, SIGINT);
}

bool JobProcess::cancel_requested() const {
  std::lock_guard lock(mutex_);
  return cancel_requested_;
}

bool JobProcess::signal_group(int signal) {
  std::lock_guard lock(mutex_);
  if (group_ <= 0 || reaped_) return false;
  return ::kill(-group_, signal) == 0;
}

void JobProcess::before_reap(pid_t pid) {
  std::lock_guard lock(mutex_);
  if (pid == group_ && !reaped_) ::kill(-group_, SIGKILL);
  reaped_ = true;
}

}  // namespace velmar
