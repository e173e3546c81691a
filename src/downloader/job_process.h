#pragma once
// The process group of one running job, shared by the job's thread (which
// starts and reaps yt-dlp) and whoever may stop it from another thread.
#include <sys/types.h>

#include <mutex>
#include <stop_token>
#include <system_error>
#include <utility>
#include <variant>

namespace velmar {

class JobProcess {
 public:
  /// Starts the group's leader with `spawn` (which gives a child with a
  /// pid(), or an error) and attaches it, unless the job was cancelled or
  /// closed first: then nothing starts and the error is ECANCELED. Nothing
  /// can stop the job between the start and the attach, so a stop never
  /// misses a process that was just started.
  template <class Spawn>
  auto start(Spawn&& spawn) -> decltype(spawn()) {
    std::lock_guard lock(mutex_);
    if (cancel_requested_ || kill_requested_) return std::make_error_code(std::errc::operation_canceled);
    auto started = spawn();
    if (started.index() == 0) attach_locked(std::get<0>(started).pid());
    return started;
  }

  /// The job's yt-dlp started as the leader of group `pid`. A stop asked for
  /// before is carried out now.
  void attach(pid_t pid);

  /// Asks the job to stop: SIGINT to its group now (yt-dlp keeps what it
  /// has and its ffmpeg finishes its file), or no start at all when it has
  /// not started. False, changing nothing, once its leader has exited.
  bool request_cancel();
  bool cancel_requested() const;

  /// Kills the group now, and no process starts after this (for work that
  /// leaves nothing worth keeping, such as a probe, and for the program's end).
  void request_kill();

  /// Stopped when the job is cancelled or killed: work the job waits for
  /// before it starts yt-dlp (a title lookup) gives up at once.
  std::stop_token stop_token() const { return stop_.get_token(); }

  /// Signals the whole group; false when it has not started or is reaped.
  bool signal_group(int signal);

  /// The leader has exited and is about to be reaped: what is left of its
  /// group (a helper it started) is killed, and the group is never signalled
  /// again, since its id may be reused once reaped.
  void before_reap(pid_t pid);

  /// The job is over (its leader reaped, or never started): a cancel now
  /// comes too late.
  void finished();
  bool has_finished() const;

 private:
  void attach_locked(pid_t pid);

  mutable std::mutex mutex_;
  std::stop_source stop_;
  pid_t group_ = 0;
  bool reaped_ = false;
  bool cancel_requested_ = false;
  bool kill_requested_ = false;
};

}  // namespace velmar
