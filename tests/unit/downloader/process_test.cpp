#include "downloader/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace velmar {
namespace {

using Lines = std::vector<std::string>;

Child start(std::string_view program, const std::vector<std::string>& args) {
  auto started = spawn_piped(program, args);
  if (auto* ec = std::get_if<std::error_code>(&started)) {
    ADD_FAILURE() << "spawn " << program << ": " << ec->message();
    return Child(-1, -1, -1);
  }
  return std::move(std::get<Child>(started));
}

Lines read_all(Child& child) {
  Lines lines;
  std::string line;
  while (child.read_line(line)) lines.push_back(line);
  return lines;
}

ChildExit finish(Child& child) {
  auto finished = child.wait();
  if (auto* ec = std::get_if<std::error_code>(&finished)) {
    ADD_FAILURE() << "wait: " << ec->message();
    return {};
  }
  return std::get<ChildExit>(finished);
}

Lines run_lines(std::string_view program, const std::vector<std::string>& args) {
  Child child = start(program, args);
  Lines lines = read_all(child);
  EXPECT_TRUE(finish(child).success());
  return lines;
}

TEST(Process, MissingProgramIsTheSpawnError) {
  auto piped = spawn_piped("velmar-no-such-program", {});
  ASSERT_TRUE(std::holds_alternative<std::error_code>(piped));
  EXPECT_EQ(std::get<std::error_code>(piped).value(), ENOENT);

  auto detached = spawn_detached("velmar-no-such-program", {});
  ASSERT_TRUE(std::holds_alternative<std::error_code>(detached));
  EXPECT_EQ(std::get<std::error_code>(detached).value(), ENOENT);

  auto with_nul = spawn_piped("printf", {std::string("a\0b", 3)});
  ASSERT_TRUE(std::holds_alternative<std::error_code>(with_nul));
  EXPECT_EQ(std::get<std::error_code>(with_nul).value(), EINVAL);
}

// A job sends the messages of lines that came together in one go, and
// must never hold them while it waits for more.
TEST(Process, TellsWhetherTheNextLineIsThereWithoutWaiting) {
  Child child = start("sh", {"-c", "printf 'a\\nb\\npart'; exec sleep 1000"});
  std::string line;
  ASSERT_TRUE(child.read_line(line));
  EXPECT_EQ(line, "a");
  EXPECT_TRUE(child.line_ready()) << "b came in the same write";
  ASSERT_TRUE(child.read_line(line));
  EXPECT_EQ(line, "b");
  EXPECT_FALSE(child.line_ready()) << "only part of a line is there, and more may come";
  ::kill(child.pid(), SIGKILL);
  ASSERT_TRUE(child.read_line(line));
  EXPECT_EQ(line, "part");
  EXPECT_TRUE(child.line_ready()) << "at the end of the stream nothing is waited for";
  EXPECT_FALSE(child.read_line(line));
  finish(child);
}

TEST(Process, ReadsLinesUpToTheEndOfTheStream) {
  EXPECT_EQ(run_lines("printf", {"a\\nb\\n\\n\\nlast without end"}),
            (Lines{"a", "b", "", "", "last without end"}));
  EXPECT_EQ(run_lines("printf", {""}), Lines{});
  // A line spanning many reads.
  const Lines long_lines = run_lines("sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' x; echo; echo tail"});
  ASSERT_EQ(long_lines.size(), 2u);
  EXPECT_TRUE(long_lines[0] == std::string(300'000, 'x')) << "wrong long line";
  EXPECT_EQ(long_lines[1], "tail");
}

TEST(Process, ArgumentsReachTheProgramVerbatimWithoutAShell) {
  const std::vector<std::string> tricky = {"$(touch pwned)", "a b", "*", "-n", "", "'\"\\", "é"};
  std::vector<std::string> args = {"%s|\\n"};
  args.insert(args.end(), tricky.begin(), tricky.end());
  Lines expected;
  for (const auto& a : tricky) expected.push_back(a + "|");
  EXPECT_EQ(run_lines("printf", args), expected);
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(Process, ChildGetsOurWorkingDirectoryEnvironmentAndStandardInput) {
  const auto dir = std::filesystem::temp_directory_path() / "velmar-process-cwd";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "input.txt") << "from stdin\n";
  const std::string expected_dir = std::filesystem::canonical(dir).string();
  const auto saved_dir = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  ::setenv("VELMAR_PROBE", "probe value", 1);
  const int saved_stdin = ::dup(0);
  const int input = ::open("input.txt", O_RDONLY | O_CLOEXEC);
  ::dup2(input, 0);
  ::close(input);

  const Lines lines = run_lines("sh", {"-c", "pwd; printf '%s\\n' \"$VELMAR_PROBE\"; cat"});

  ::dup2(saved_stdin, 0);
  ::close(saved_stdin);
  ::unsetenv("VELMAR_PROBE");
  std::filesystem::current_path(saved_dir);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(lines, (Lines{expected_dir, "probe value", "from stdin"}));
}

TEST(Process, ExitStatusAndStandardError) {
  Child failed = start("sh", {"-c", "printf 'line\\n'; printf 'ERROR: one\\ntwo' >&2; exit 3"});
  EXPECT_EQ(read_all(failed), Lines{"line"});
  const ChildExit failed_exit = finish(failed);
  EXPECT_FALSE(failed_exit.success());
  EXPECT_TRUE(WIFEXITED(failed_exit.wait_status));
  EXPECT_EQ(WEXITSTATUS(failed_exit.wait_status), 3);
  EXPECT_EQ(failed_exit.stderr_text, "ERROR: one\ntwo");

  Child killed = start("sh", {"-c", "kill -KILL $$"});
  const ChildExit killed_exit = finish(killed);
  EXPECT_FALSE(killed_exit.success());
  EXPECT_TRUE(WIFSIGNALED(killed_exit.wait_status));

  Child ok = start("sh", {"-c", "printf 'warning\\n' >&2"});
  const ChildExit ok_exit = finish(ok);
  EXPECT_TRUE(ok_exit.success());
  EXPECT_EQ(ok_exit.stderr_text, "warning\n");
}

TEST(Process, StandardErrorIsDrainedWhileLinesAreRead) {
  // Far more than a pipe holds, before and after the one line. If we stalled
  // the child, `timeout` ends it and the line never comes.
  Child child = start("timeout", {"20", "sh", "-c",
                             "head -c 3000000 /dev/zero | tr '\\0' e >&2; echo line; "
                             "head -c 3000000 /dev/zero | tr '\\0' e >&2"});
  EXPECT_EQ(read_all(child), Lines{"line"});
  const ChildExit exit = finish(child);
  EXPECT_TRUE(exit.success());
  EXPECT_TRUE(exit.stderr_text == std::string(6'000'000, 'e'))
      << "collected " << exit.stderr_text.size() << " bytes";
}

TEST(Process, WaitDrainsOutputLeftUnread) {
  // A child whose output we stop reading must still finish normally, not
  // block on a full pipe or die of SIGPIPE.
  Child child = start("sh", {"-c", "echo first; echo done >&2; exec head -c 2000000 /dev/zero"});
  std::string line;
  ASSERT_TRUE(child.read_line(line));
  EXPECT_EQ(line, "first");
  const ChildExit exit = finish(child);
  EXPECT_TRUE(exit.success());
  EXPECT_EQ(exit.stderr_text, "done\n");
  EXPECT_FALSE(child.read_line(line));
}

TEST(Process, OurPipesAreNotInheritedByOtherChildren) {
  const std::vector<std::string> list_fds = {"/proc/self/fd"};
  const Lines baseline = run_lines("ls", list_fds);

  Child holder = start("sleep", {"30"});  // keeps its two pipes open in this process
  const Lines with_pipes_open = run_lines("ls", list_fds);
  ::kill(holder.pid(), SIGKILL);
  EXPECT_FALSE(finish(holder).success());

  EXPECT_EQ(with_pipes_open, baseline);
}

TEST(Process, DetachedChildWritesToOurStreamsAndIsReaped) {
  const auto file = std::filesystem::temp_directory_path() / "velmar-detached.txt";
  std::fflush(stdout);
  const int saved_stdout = ::dup(1);
  const int capture = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::dup2(capture, 1);
  ::close(capture);
  auto started = spawn_detached("sh", {"-c", "echo detached"});
  ::dup2(saved_stdout, 1);
  ::close(saved_stdout);
  ASSERT_TRUE(std::holds_alternative<pid_t>(started));

  const std::string proc = "/proc/" + std::to_string(std::get<pid_t>(started));
  // A zombie keeps its /proc entry until it is reaped.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::filesystem::exists(proc) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(std::filesystem::exists(proc));

  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "detached");
  std::filesystem::remove(file);
}

// A descriptor opened elsewhere in the process without close-on-exec (as the
// web view's libraries do) must not reach any child, piped or detached.
TEST(Process, DescriptorsOpenedWithoutCloseOnExecStayOutOfChildren) {
  constexpr int kLeaked = 100;  // above what the shell uses for its own saved descriptors
  const int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, kLeaked), kLeaked);
  ::close(fd);
  const std::string probe = "test -e /proc/$$/fd/" + std::to_string(kLeaked) + " && echo leaked || echo clean";

  EXPECT_EQ(run_lines("sh", {"-c", probe}), Lines{"clean"});

  const auto file = std::filesystem::temp_directory_path() / "velmar-detached-fds.txt";
  std::filesystem::remove(file);
  auto started = spawn_detached("sh", {"-c", "(" + probe + ") > " + file.string() + ".tmp && mv " +
                                                 file.string() + ".tmp " + file.string()});
  ::close(kLeaked);
  ASSERT_TRUE(std::holds_alternative<pid_t>(started));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "clean");
  std::filesystem::remove(file);
}

TEST(Process, AChildInAGroupOfItsOwnIsStillUnreapedWhenTheHookRuns) {
  auto started = spawn_piped("sh", {"-c", "exit 3"}, SpawnOptions{.own_process_group = true});
  ASSERT_TRUE(std::holds_alternative<Child>(started));
  Child& child = std::get<Child>(started);
  const pid_t pid = child.pid();
  EXPECT_EQ(::getpgid(pid), pid);  // the group exists while the child (or its zombie) does

  bool hook_ran = false;
  auto finished = child.wait([&](pid_t exited) {
    hook_ran = true;
    EXPECT_EQ(exited, pid);
    // Exited but not reaped: the pid and its group are still ours to signal.
    EXPECT_EQ(::kill(-exited, 0), 0);
  });
  EXPECT_TRUE(hook_ran);
  ASSERT_TRUE(std::holds_alternative<ChildExit>(finished));
  EXPECT_EQ(WEXITSTATUS(std::get<ChildExit>(finished).wait_status), 3);
  EXPECT_NE(::kill(pid, 0), 0);  // reaped now
}

// A program started with SIGINT and SIGTERM ignored (in the background of a
// shell without job control, say) must still start its children with them at
// their defaults, or a cancel could never stop yt-dlp gently.
TEST(Process, ChildrenStartWithEverySignalAtItsDefault) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_int {}, old_term {};
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGTERM, &ignore, &old_term);
  const Lines ignored = run_lines("sh", {"-c", "grep '^SigIgn:' /proc/$$/status"});
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGTERM, &old_term, nullptr);
  ASSERT_EQ(ignored.size(), 1u);
  const unsigned long long mask = std::stoull(ignored[0].substr(ignored[0].find_first_not_of("SigIgn:\t ")), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGINT - 1)), 0u) << ignored[0];
  EXPECT_EQ(mask & (1ull << (SIGTERM - 1)), 0u) << ignored[0];
}

}  // namespace
}  // namespace velmar
