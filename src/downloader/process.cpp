#include "downloader/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

extern char** environ;

namespace velmar {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

constexpr std::size_t kChunkBytes = 65536;

// Through syscall(): glibc 2.36 declares pidfd_open without C linkage for C++.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);  // never retried: on Linux the descriptor is gone even on EINTR
  fd = -1;
}

struct Pipe {
  int read = -1;
  int write = -1;
  void close() {
    close_fd(read);
    close_fd(write);
  }
};

// Both ends close-on-exec, so children started by other threads at the same
// time never inherit them. Kept above 2: a write end that happened to be 1
// or 2 would survive the child's dup2 with close-on-exec still set.
std::error_code make_pipe(Pipe& pipe) {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return last_error();
  for (int& fd : fds) {
    if (fd > 2) continue;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    ::close(fd);
    fd = moved;
    if (moved < 0) {
      for (int& other : fds) close_fd(other);
      return {saved, std::system_category()};
    }
  }
  pipe = {fds[0], fds[1]};
  return {};
}

// Descriptors that other libraries opened without close-on-exec (the web
// view's among them) must not reach the child.
int close_above_stderr(posix_spawn_file_actions_t& actions) {
  return ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
}

int wait_pid(pid_t pid, int& status) {
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return 0;
    if (errno != EINTR) return errno;
  }
}

// No global SIGCHLD policy: jobs wait for their own children by pid.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      wait_pid(pid, status);
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until we exit; nothing better to do.
  }
}

std::variant<pid_t, std::error_code> start(std::string_view program,
                                           const std::vector<std::string>& args,
                                           const posix_spawn_file_actions_t* actions, SpawnOptions options) {
  std::string name(program);
  // A C argument list can't carry NUL bytes; refuse rather than cut them short.
  if (name.find('\0') != std::string::npos) return std::make_error_code(std::errc::invalid_argument);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(name.data());
  for (const auto& arg : args) {
    if (arg.find('\0') != std::string::npos)
      return std::make_error_code(std::errc::invalid_argument);
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  // The child starts with no blocked signals and every signal at its default,
  // whatever our threads did to theirs and whatever we inherited: a yt-dlp
  // started with SIGINT ignored (Velmar run in the background of a shell)
  // could not be stopped gently.
  posix_spawnattr_t attr;
  if (int rc = ::posix_spawnattr_init(&attr); rc != 0) return std::error_code(rc, std::system_category());
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigfillset(&defaults);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.own_process_group) {
    ::posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  ::posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, name.c_str(), actions, &attr, argv.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::error_code(rc, std::system_category());
  return pid;
}

}  // namespace

bool ChildExit::success() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

Child::Child(pid_t pid, int stdout_fd, int stderr_fd, std::size_t max_line_bytes)
    : pid_(pid), stdout_fd_(stdout_fd), stderr_fd_(stderr_fd), max_line_(max_line_bytes) {
  // Without a pidfd (an old kernel) the streams end only with the pipes.
  if (pid_ > 0) exit_fd_ = open_pidfd(pid_);
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this == &other) return *this;
  close_fds();
  if (pid_ > 0) reap_in_background(pid_);
  pid_ = std::exchange(other.pid_, -1);
  stdout_fd_ = std::exchange(other.stdout_fd_, -1);
  stderr_fd_ = std::exchange(other.stderr_fd_, -1);
  exit_fd_ = std::exchange(other.exit_fd_, -1);
  max_line_ = other.max_line_;
  discard_stdout_ = other.discard_stdout_;
  stdout_failed_ = other.stdout_failed_;
  skipping_line_ = other.skipping_line_;
  stdout_buffer_ = std::move(other.stdout_buffer_);
  line_start_ = std::exchange(other.line_start_, 0);
  scanned_ = std::exchange(other.scanned_, 0);
  stderr_text_ = std::move(other.stderr_text_);
  stderr_watcher_ = std::move(other.stderr_watcher_);
  read_error_ = other.read_error_;
  return *this;
}

Child::~Child() {
  close_fds();
  if (pid_ > 0) reap_in_background(pid_);
}

void Child::close_fds() {
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  close_fd(exit_fd_);
}

void Child::keep_stdout(const char* data, std::size_t size) {
  if (discard_stdout_) return;
  if (skipping_line_) {
    // The rest of a line too long is dropped as it comes, never held.
    const char* newline = std::find(data, data + size, '\n');
    if (newline == data + size) return;
    skipping_line_ = false;
    size -= static_cast<std::size_t>(newline + 1 - data);
    data = newline + 1;
  }
  stdout_buffer_.append(data, size);
}

void Child::keep_stderr(const char* data, std::size_t size) {
  stderr_text_.append(data, size);
  // Trimmed in halves, so that a chatty child costs no copy per piece.
  if (stderr_text_.size() > 2 * kStderrKept) stderr_text_.erase(0, stderr_text_.size() - kStderrKept);
  if (stderr_watcher_) stderr_watcher_(std::string_view(data, size));
}

std::size_t Child::read_from(int& fd, bool is_stdout, std::size_t at_most) {
  std::array<char, kChunkBytes> chunk;
  const ssize_t n = ::read(fd, chunk.data(), std::min(at_most, chunk.size()));
  if (n > 0) {
    const auto size = static_cast<std::size_t>(n);
    if (is_stdout) keep_stdout(chunk.data(), size);
    else keep_stderr(chunk.data(), size);
    return size;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  if (n < 0) {
    if (!read_error_) read_error_ = last_error();
    if (is_stdout) stdout_failed_ = true;
  }
  close_fd(fd);
  return 0;
}

// The child has exited, so all it wrote is in the pipes by now. Only that
// much is read: whatever it left behind may hold the pipes open, and write
// to them, for as long as it likes.
void Child::drain_after_exit() {
  for (int* fd : {&stdout_fd_, &stderr_fd_}) {
    int waiting = 0;
    if (*fd >= 0 && ::ioctl(*fd, FIONREAD, &waiting) == 0) {
      for (auto left = static_cast<std::size_t>(std::max(waiting, 0)); left > 0 && *fd >= 0;) {
        const std::size_t got = read_from(*fd, fd == &stdout_fd_, left);
        if (got == 0) break;
        left -= got;
      }
    }
    close_fd(*fd);
  }
  close_fd(exit_fd_);
}

void Child::pump() {
  std::array<pollfd, 3> fds{};
  std::array<int*, 3> owners{};
  nfds_t count = 0;
  for (int* fd : {&stdout_fd_, &stderr_fd_}) {
    if (*fd < 0) continue;
    fds[count] = {*fd, POLLIN, 0};
    owners[count++] = fd;
  }
  if (count == 0) return;
  if (exit_fd_ >= 0) {
    fds[count] = {exit_fd_, POLLIN, 0};
    owners[count++] = &exit_fd_;
  }
  if (::poll(fds.data(), count, -1) < 0) {
    if (errno == EINTR) return;
    if (!read_error_) read_error_ = last_error();
    stdout_failed_ = true;
    close_fds();
    return;
  }
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    if (owners[i] == &exit_fd_) return drain_after_exit();
    read_from(*owners[i], owners[i] == &stdout_fd_, kChunkBytes);
  }
}

bool Child::line_ready() const {
  if (stdout_fd_ < 0) return true;
  // A line too long is skipped by read_line, which then waits for the next.
  for (std::size_t start = line_start_;;) {
    const auto newline = stdout_buffer_.find('\n', start);
    if (newline == std::string::npos) return false;
    if (newline - start <= max_line_) return true;
    start = newline + 1;
  }
}

bool Child::read_line(std::string& line) {
  for (;;) {
    switch (next_line(line)) {
      case LineRead::line: return true;
      case LineRead::too_long: continue;
      case LineRead::end: return false;
    }
  }
}

LineRead Child::next_line(std::string& line) {
  line.clear();
  for (;;) {
    const auto newline = stdout_buffer_.find('\n', line_start_ + scanned_);
    if (newline != std::string::npos) {
      const std::size_t start = std::exchange(line_start_, newline + 1);
      scanned_ = 0;
      if (newline - start > max_line_) return LineRead::too_long;
      line.assign(stdout_buffer_, start, newline - start);
      return LineRead::line;
    }
    scanned_ = stdout_buffer_.size() - line_start_;
    if (scanned_ > max_line_) {
      // Past the bound with no end in sight: drop it now, and its rest as it comes.
      stdout_buffer_.clear();
      line_start_ = scanned_ = 0;
      skipping_line_ = stdout_fd_ >= 0;
      return LineRead::too_long;
    }
    if (stdout_fd_ < 0) {
      if (stdout_failed_ || scanned_ == 0) return LineRead::end;
      line.assign(stdout_buffer_, line_start_);  // the last line, without a line end
      line_start_ = stdout_buffer_.size();
      scanned_ = 0;
      return LineRead::line;
    }
    stdout_buffer_.erase(0, line_start_);  // only a partial line is left to move
    line_start_ = 0;
    pump();
  }
}

std::variant<ChildExit, std::error_code> Child::wait(const std::function<void(pid_t)>& before_reap) {
  if (pid_ <= 0) return std::make_error_code(std::errc::no_child_process);
  discard_stdout_ = true;
  stdout_buffer_.clear();
  line_start_ = scanned_ = 0;
  skipping_line_ = false;
  while (stdout_fd_ >= 0 || stderr_fd_ >= 0) pump();

  if (before_reap) {
    // Wait for the exit without reaping, so the pid stays ours meanwhile.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    before_reap(pid_);
  }
  int status = 0;
  const int error = wait_pid(std::exchange(pid_, -1), status);
  if (error != 0) return std::error_code(error, std::system_category());
  if (read_error_) return read_error_;
  if (stderr_text_.size() > kStderrKept) stderr_text_.erase(0, stderr_text_.size() - kStderrKept);
  return ChildExit{status, std::move(stderr_text_)};
}

std::variant<Child, std::error_code> spawn_piped(std::string_view program,
                                                 const std::vector<std::string>& args, SpawnOptions options) {
  Pipe out;
  Pipe err;
  if (auto ec = make_pipe(out)) return ec;
  if (auto ec = make_pipe(err)) {
    out.close();
    return ec;
  }
  posix_spawn_file_actions_t actions;
  if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) {
    out.close();
    err.close();
    return std::error_code(rc, std::system_category());
  }
  int rc = ::posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  if (rc == 0) rc = close_above_stderr(actions);
  std::variant<pid_t, std::error_code> started =
      rc == 0 ? start(program, args, &actions, options)
              : std::variant<pid_t, std::error_code>(std::error_code(rc, std::system_category()));
  ::posix_spawn_file_actions_destroy(&actions);
  close_fd(out.write);  // the child holds the only write ends now, so EOF comes with its exit
  close_fd(err.write);
  if (auto* ec = std::get_if<std::error_code>(&started)) {
    out.close();
    err.close();
    return *ec;
  }
  return Child(std::get<pid_t>(started), out.read, err.read, options.max_line_bytes);
}

std::variant<pid_t, std::error_code> spawn_detached(std::string_view program,
                                                    const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) return std::error_code(rc, std::system_category());
  const int rc = close_above_stderr(actions);
  auto started = rc == 0 ? start(program, args, &actions, {})
                         : std::variant<pid_t, std::error_code>(std::error_code(rc, std::system_category()));
  ::posix_spawn_file_actions_destroy(&actions);
  if (auto* pid = std::get_if<pid_t>(&started)) reap_in_background(*pid);
  return started;
}

}  // namespace velmar
