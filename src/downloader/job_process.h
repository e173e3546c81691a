#pragma once
// The process group of one running job, shared by the job's thread (which
// starts and reaps yt-dlp) and whoever may stop it from another thread.
#include <sys/types.h>

#include <mutex>

namespace velmar {

class JobProcess {
 public:
  /// The job's yt-dlp started as the leader of group `pid`. A stop asked for
  /// before is carried out now.
  void attach(pid_t pid);

  /// Asks the job to stop: SIGINT to its group now (yt-dlp keeps what it
  /// has and its ffmpeg finishes its file), or as soon as it has started.
  void request_cancel();
  bool cancel_requested() const;

  /// Kills the group now, or as soon as it has started (for work that
  /// leaves nothing worth keeping, such as a probe).
  void request_kill();

  /// Signals the whole group; false when it has not started or is reaped.
  bool signal_group(int signal);

  /// The leader has exited and is about to be reaped: what is left of its
  /// group (a helper it started) is killed, and the group is never signalled
  /// again, since its id may be reused once reaped.
  void before_reap(pid_t pid);

 private:
  mutable std::mutex mutex_;
  pid_t group_ = 0;
  bool reaped_ = false;
  bool cancel_requested_ = false;
  bool kill_requested_ = false;
};

}  // namespace velmar
