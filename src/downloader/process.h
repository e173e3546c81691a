#pragma once
// Child processes started from an argument list, never through a shell:
// found through PATH, with our working directory and environment.
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace velmar {

/// How a waited-for child ended, and everything it wrote on standard error.
struct ChildExit {
  int wait_status = 0;  ///< as waitpid reports it
  std::string stderr_text;

  /// Exited normally with code 0.
  bool success() const;
};

/// A running child whose standard output and standard error are pipes to us.
/// Standard error is collected whenever we wait on either pipe, so a child
/// that writes much there never stalls.
class Child {
 public:
  Child(pid_t pid, int stdout_fd, int stderr_fd);
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  /// A child never waited for is reaped in the background.
  ~Child();

  pid_t pid() const { return pid_; }

  /// Next line of standard output without its line end (a last line may lack
  /// one); false at the end of the stream or on a read error.
  bool read_line(std::string& line);

  /// True when the next read_line returns without waiting for the child.
  bool line_ready() const;

  /// Reads the rest of standard output (discarded) and all of standard error,
  /// then waits for the exit. Fails with the error of a read or of waitpid.
  /// `before_reap` runs once the child has exited but before it is reaped,
  /// while its pid (and the group it leads) cannot be taken by another process.
  std::variant<ChildExit, std::error_code> wait(const std::function<void(pid_t)>& before_reap = {});

  /// Also hands each piece of standard error to `watcher` as it is read.
  void watch_stderr(std::function<void(std::string_view)> watcher) { stderr_watcher_ = std::move(watcher); }

 private:
  void pump();
  void read_from(int& fd, bool is_stdout);
  void close_fds();

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  bool discard_stdout_ = false;
  bool stdout_failed_ = false;
  std::string stdout_buffer_;
  std::size_t line_start_ = 0;  // first unread byte of stdout_buffer_
  std::size_t scanned_ = 0;     // bytes after line_start_ known to hold no '\n'
  std::string stderr_text_;
  std::function<void(std::string_view)> stderr_watcher_;
  std::error_code read_error_;
};

/// How a piped child is started.
struct SpawnOptions {
  /// The child leads a process group of its own, so that it and everything it
  /// starts can be signalled together.
  bool own_process_group = false;
};

/// Starts `program` (looked up through PATH) with `args` after argv[0]:
/// standard input inherited, standard output and error on pipes, and no other
/// descriptor of ours.
std::variant<Child, std::error_code> spawn_piped(std::string_view program,
                                                 const std::vector<std::string>& args,
                                                 SpawnOptions options = {});

/// Starts `program` with all three streams inherited (and no other descriptor
/// of ours) and forgets it; it is reaped in the background when it ends.
/// Returns its pid.
std::variant<pid_t, std::error_code> spawn_detached(std::string_view program,
                                                    const std::vector<std::string>& args);

}  // namespace velmar
