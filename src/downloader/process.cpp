#include "downloader/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <thread>
#include <utility>

extern char** environ;

namespace velmar {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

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

Child::Child(pid_t pid, int stdout_fd, int stderr_fd)
    : pid_(pid), stdout_fd_(stdout_fd), stderr_fd_(stderr_fd) {}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this == &other) return *this;
  close_fds();
  if (pid_ > 0) reap_in_background(pid_);
  pid_ = std::exchange(other.pid_, -1);
  stdout_fd_ = std::exchange(other.stdout_fd_, -1);
  stderr_fd_ = std::exchange(other.stderr_fd_, -1);
  discard_stdout_ = other.discard_stdout_;
  stdout_failed_ = other.stdout_failed_;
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
}

void Child::read_from(int& fd, bool is_stdout) {
  std::array<char, 65536> chunk;
  const ssize_t n = ::read(fd, chunk.data(), chunk.size());
  if (n > 0) {
    if (!is_stdout) {
      stderr_text_.append(chunk.data(), n);
      if (stderr_watcher_) stderr_watcher_(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    }
    else if (!discard_stdout_) stdout_buffer_.append(chunk.data(), n);
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n < 0) {
    if (!read_error_) read_error_ = last_error();
    if (is_stdout) stdout_failed_ = true;
  }
  close_fd(fd);
}

void Child::pump() {
  std::array<pollfd, 2> fds{};
  std::array<int*, 2> owners{};
  nfds_t count = 0;
  for (int* fd : {&stdout_fd_, &stderr_fd_}) {
    if (*fd < 0) continue;
    fds[count] = {*fd, POLLIN, 0};
    owners[count++] = fd;
  }
  if (count == 0) return;
  if (::poll(fds.data(), count, -1) < 0) {
    if (errno == EINTR) return;
    if (!read_error_) read_error_ = last_error();
    stdout_failed_ = true;
    close_fds();
    return;
  }
  for (nfds_t i = 0; i < count; ++i)
    if (fds[i].revents != 0) read_from(*owners[i], owners[i] == &stdout_fd_);
}

bool Child::line_ready() const {
  return stdout_fd_ < 0 || stdout_buffer_.find('\n', line_start_ + scanned_) != std::string::npos;
}

bool Child::read_line(std::string& line) {
  line.clear();
  for (;;) {
    const auto newline = stdout_buffer_.find('\n', line_start_ + scanned_);
    if (newline != std::string::npos) {
      line.assign(stdout_buffer_, line_start_, newline - line_start_);
      line_start_ = newline + 1;
      scanned_ = 0;
      return true;
    }
    scanned_ = stdout_buffer_.size() - line_start_;
    if (stdout_fd_ < 0) {
      if (stdout_failed_ || scanned_ == 0) return false;
      line.assign(stdout_buffer_, line_start_);  // the last line, without a line end
      line_start_ = stdout_buffer_.size();
      scanned_ = 0;
      return true;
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
  return Child(std::get<pid_t>(started), out.read, err.read);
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
