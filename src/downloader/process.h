#pragma once
// Child processes started from an argument list, never through a shell:
// found through PATH, with our working directory and environment.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace velmar {

/// How much of a child's standard error is kept: the newest bytes.
inline constexpr std::size_t kStderrKept = 1024 * 1024;

/// How a waited-for child ended, and the end of what it wrote on standard error.
struct ChildExit {
  int wait_status = 0;  ///< as waitpid reports it
  std::string stderr_text;  ///< the newest kStderrKept bytes of standard error

  /// Exited normally with code 0.
  bool success() const;
};

/// What Child::next_line found.
enum class LineRead {
  line,      ///< a line, now in `line`
  too_long,  ///< a line passed the bound: none of it is kept, and the rest of it is skipped
  end,       ///< the end of standard output, or a read error
};

/// A running child whose standard output and standard error are pipes to us.
/// Standard error is collected whenever we wait on either pipe, so a child
/// that writes much there never stalls. The streams end when the child
/// exits, even if something it started still holds the pipes open.
class Child {
 public:
  /// No bound on a line's length.
  static constexpr std::size_t kNoLineBound = static_cast<std::size_t>(-1);

  /// Lines longer than `max_line_bytes` are never held whole.
  Child(pid_t pid, int stdout_fd, int stderr_fd, std::size_t max_line_bytes = kNoLineBound);
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  /// A child never waited for is reaped in the background.
  ~Child();

  pid_t pid() const { return pid_; }

  /// Next line of standard output without its line end (a last line may lack
  /// one). A line longer than the bound is reported as soon as it passes it.
  LineRead next_line(std::string& line);

  /// Next line of standard output, like next_line but skipping lines longer
  /// than the bound; false at the end of the stream or on a read error.
  bool read_line(std::string& line);

  /// True when the next read_line (or next_line) returns without waiting for
  /// the child.
  bool line_ready() const;

  /// Reads the rest of standard output (discarded) and of standard error,
  /// then waits for the exit. Fails with the error of a read or of waitpid.
  /// `before_reap` runs once the child has exited but before it is reaped,
  /// while its pid (and the group it leads) cannot be taken by another process.
  std::variant<ChildExit, std::error_code> wait(const std::function<void(pid_t)>& before_reap = {});

  /// Also hands each piece of standard error to `watcher` as it is read.
  void watch_stderr(std::function<void(std::string_view)> watcher) { stderr_watcher_ = std::move(watcher); }

 private:
  void pump();
  std::size_t read_from(int& fd, bool is_stdout, std::size_t at_most);
  void drain_after_exit();
  void keep_stdout(const char* data, std::size_t size);
  void keep_stderr(const char* data, std::size_t size);
  void close_fds();

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  int exit_fd_ = -1;  // a pidfd, readable once the child has exited; -1 without one
  std::size_t max_line_ = kNoLineBound;
  bool discard_stdout_ = false;
  bool stdout_failed_ = false;
  bool skipping_line_ = false;  // dropping the rest of a line that passed the bound
  std::string stdout_buffer_;
  std::size_t line_start_ = 0;  // first unread byte of stdout_buffer_
  std::size_t scanned_ = 0;     // bytes after line_start_ known to hold no '\n'
  std::string stderr_text_;     // the newest of standard error, trimmed in halves
  std::function<void(std::string_view)> stderr_watcher_;
  std::error_code read_error_;
};

/// How a piped child is started.
struct SpawnOptions {
  /// The child leads a process group of its own, so that it and everything it
  /// starts can be signalled together.
  bool own_process_group = false;
  /// A line of standard output longer than this is never held whole (see
  /// Child::next_line).
  std::size_t max_line_bytes = Child::kNoLineBound;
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
