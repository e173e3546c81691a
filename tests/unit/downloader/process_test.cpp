#include "downloader/process.h"

#include "job_fixture.h"
#include "support/scratch_folder.h"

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
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace velmar {
namespace {

using Lines = std::vector<std::string>;
using testing_job::eventually;
using testing_job::pid_written_to;
using testing_job::process_running;

Child start(std::string_view program, const std::vector<std::string>& args, SpawnOptions options = {}) {
  auto started = spawn_piped(program, args, options);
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
                             "head -c 3000000 /dev/zero | tr '\\0' f >&2; printf end >&2"});
  std::size_t watched = 0;
  child.watch_stderr([&](std::string_view piece) { watched += piece.size(); });
  EXPECT_EQ(read_all(child), Lines{"line"});
  const ChildExit exit = finish(child);
  EXPECT_TRUE(exit.success());
  EXPECT_EQ(watched, 6'000'003u) << "the watcher sees every piece";
  // Only the newest part is kept, however much a chatty child writes.
  EXPECT_TRUE(exit.stderr_text == std::string(kStderrKept - 3, 'f') + "end")
      << "kept " << exit.stderr_text.size() << " bytes";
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

/// A shell command writing `count` bytes of `c`, with no line end.
std::string repeated(std::size_t count, char c) {
  return "head -c " + std::to_string(count) + " /dev/zero | tr '\\0' " + c;
}

/// What next_line gives until the end: each line, a run of one repeated
/// letter as "x*N", and "TOO LONG".
Lines next_lines(Child& child) {
  Lines out;
  std::string line;
  for (LineRead got; (got = child.next_line(line)) != LineRead::end;) {
    if (got == LineRead::too_long) out.push_back("TOO LONG");
    else if (line.size() > 8 && line.find_first_not_of(line[0]) == std::string::npos)
      out.push_back(line.substr(0, 1) + "*" + std::to_string(line.size()));
    else out.push_back(line);
  }
  return out;
}

// A line longer than the caller's bound is never collected: the caller hears
// of it, and reading goes on after its end.
TEST(Process, LinesOverTheBoundAreReportedAndSkipped) {
  struct Case {
    std::string script;
    Lines next;  // what next_line gives
    Lines read;  // what read_line gives
  };
  const std::vector<Case> cases = {
      {"echo a; " + repeated(1001, 'x') + "; printf '\\nb\\n'; " + repeated(1000, 'y') + "; echo; " +
           repeated(5000, 'z'),
       {"a", "TOO LONG", "b", "y*1000", "TOO LONG"},
       {"a", "b", "y*1000"}},
      // Over many reads, and over the bound in the same read as the next line.
      {"echo start; " + repeated(300000, 'x') + "; echo; echo end; printf '%01500d\\nlast\\n' 0",
       {"start", "TOO LONG", "end", "TOO LONG", "last"},
       {"start", "end", "last"}},
      {repeated(1000, 'x'), {"x*1000"}, {"x*1000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Child by_next = start("sh", {"-c", c.script}, SpawnOptions{.max_line_bytes = 1000});
    EXPECT_EQ(next_lines(by_next), c.next);
    EXPECT_TRUE(finish(by_next).success());

    Child by_read = start("sh", {"-c", c.script}, SpawnOptions{.max_line_bytes = 1000});
    Lines read = read_all(by_read);
    for (auto& line : read)
      if (line.size() > 8) line = line.substr(0, 1) + "*" + std::to_string(line.size());
    EXPECT_EQ(read, c.read);
    EXPECT_TRUE(finish(by_read).success());
  }
}

// read_line skips a line too long, so such a line is no line ready: a job
// must not hold its messages while read_line waits for the next.
TEST(Process, ALineTooLongIsNoLineReady) {
  Child child = start("sh", {"-c", "printf 'a\\n%01500d\\nb\\n%01500d\\n' 0 0; exec sleep 1000"},
                      SpawnOptions{.max_line_bytes = 1000});
  std::string line;
  ASSERT_TRUE(child.read_line(line));
  EXPECT_EQ(line, "a");
  EXPECT_TRUE(child.line_ready()) << "b came in the same write, after a line too long";
  ASSERT_TRUE(child.read_line(line));
  EXPECT_EQ(line, "b");
  EXPECT_FALSE(child.line_ready()) << "only a line too long is there, and more may come";
  ::kill(child.pid(), SIGKILL);
  EXPECT_FALSE(child.read_line(line));
  finish(child);
}

// The caller learns of a line over the bound once it passes it, not when
// (if ever) the line ends.
TEST(Process, ALineOverTheBoundIsReportedBeforeItEnds) {
  testing_support::ScratchFolder scratch;
  const auto go_on = scratch.path() / "go-on";
  Child child = start("sh", {"-c", repeated(200000, 'x') + "; while [ ! -e '" + go_on.string() +
                                       "' ]; do sleep 0.01; done; " + repeated(100000, 'x') + "; echo; echo after"},
                      SpawnOptions{.max_line_bytes = 1000});
  auto first = std::async(std::launch::async, [&] {
    std::string line;
    return child.next_line(line);
  });
  const bool reported = eventually([&] { return first.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  std::ofstream(go_on).put('\n');  // lets a reader that waits for the line's end go on
  EXPECT_TRUE(reported) << "next_line waited for the end of the line";
  EXPECT_EQ(first.get(), LineRead::too_long);
  EXPECT_EQ(next_lines(child), Lines{"after"});
  EXPECT_TRUE(finish(child).success());
}

/// Starts a shell whose background `sleep` keeps our pipes open after the
/// shell exits; the sleep's pid is written to `pid_file`.
Child start_with_helper(const std::filesystem::path& pid_file, SpawnOptions options = {}) {
  // More output than a pipe holds, so that some is still in it when the shell exits.
  return start("sh", {"-c", "sleep 600 & echo $! > '" + pid_file.string() + "'; seq 20000; echo done >&2"},
               options);
}

Lines numbers(int count) {
  Lines out;
  for (int i = 1; i <= count; ++i) out.push_back(std::to_string(i));
  return out;
}

// Something yt-dlp started may outlive it with our pipes open; the job ends
// with yt-dlp all the same, after what yt-dlp itself wrote.
TEST(Process, TheStreamsEndWithTheChildThoughAHelperHoldsThePipes) {
  testing_support::ScratchFolder scratch;
  const auto pid_file = scratch.path() / "helper.pid";
  Child child = start_with_helper(pid_file);
  auto ended = std::async(std::launch::async, [&] {
    Lines lines = read_all(child);
    return std::pair{lines, finish(child)};
  });
  const pid_t helper = pid_written_to(pid_file);
  ASSERT_GT(helper, 0);
  const bool returned = eventually([&] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  EXPECT_TRUE(process_running(helper)) << "the helper was meant to hold the pipes all along";
  ::kill(helper, SIGKILL);  // lets a reader that waits for the pipes' end go on
  EXPECT_TRUE(returned) << "reading went on while the helper held the pipes";
  const auto [lines, exit] = ended.get();
  EXPECT_EQ(lines, numbers(20000));
  EXPECT_TRUE(exit.success());
  EXPECT_EQ(exit.stderr_text, "done\n");
}

// As a job does: wait at once, and kill what is left of the group before the reap.
TEST(Process, WaitEndsWithTheChildAndStillRunsTheHookBeforeTheReap) {
  testing_support::ScratchFolder scratch;
  const auto pid_file = scratch.path() / "helper.pid";
  Child child = start_with_helper(pid_file, SpawnOptions{.own_process_group = true});
  const pid_t leader = child.pid();
  bool group_there = false;
  auto ended = std::async(std::launch::async, [&] {
    auto finished = child.wait([&](pid_t exited) {
      group_there = exited == leader && ::kill(-exited, 0) == 0;
      ::kill(-exited, SIGKILL);
    });
    return std::holds_alternative<ChildExit>(finished) && std::get<ChildExit>(finished).success();
  });
  const pid_t helper = pid_written_to(pid_file);
  ASSERT_GT(helper, 0);
  const bool returned = eventually([&] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  if (!returned) ::kill(helper, SIGKILL);  // lets a wait that waits for the pipes' end go on
  EXPECT_TRUE(returned) << "wait went on while the helper held the pipes";
  EXPECT_TRUE(ended.get());
  EXPECT_TRUE(group_there) << "the hook ran after the reap, or for another pid";
  EXPECT_TRUE(eventually([&] { return !process_running(helper); })) << "the hook killed the rest of the group";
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
