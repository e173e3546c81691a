/*
 * Holds a job run's process group and its cancel, kill and reaped flags under one mutex. A cancel
 * or kill asked for before the pid is known is applied at `attach`. Once the group is reaped, no
 * signal is sent to it.
 */
#include "downloader/job_process.h"

#include <signal.h>

namespace velmar {

void JobProcess::attach(pid_t pid) {
  std::lock_guard lock(mutex_);
  attach_locked(pid);
}

void JobProcess::attach_locked(pid_t pid) {
  group_ = pid;
  // A negative pid signals the whole group, and kill takes precedence over cancel.
  if (kill_requested_) ::kill(-group_, SIGKILL);
  else if (cancel_requested_) ::kill(-group_, SIGINT);
}

void JobProcess::request_kill() {
  {
    std::lock_guard lock(mutex_);
    kill_requested_ = true;
    if (group_ > 0 && !reaped_) ::kill(-group_, SIGKILL);
  }
  // Outside the lock: the callbacks of the token may take locks of their own.
  stop_.request_stop();
}

bool JobProcess::request_cancel() {
  {
    std::lock_guard lock(mutex_);
    // Refused once reaped, so a finished run cannot be marked cancelled.
    if (reaped_) return false;
    cancel_requested_ = true;
    if (group_ > 0) ::kill(-group_, SIGINT);
  }
  stop_.request_stop();
  return true;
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
  // Any process still in the group is killed before its leader is reaped, while the group id still
  // names it.
  if (pid == group_ && !reaped_) ::kill(-group_, SIGKILL);
  reaped_ = true;
}

void JobProcess::finished() {
  std::lock_guard lock(mutex_);
  reaped_ = true;
}

bool JobProcess::has_finished() const {
  std::lock_guard lock(mutex_);
  return reaped_;
}

}  // namespace velmar
