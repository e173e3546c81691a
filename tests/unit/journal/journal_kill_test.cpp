// A writer killed with SIGKILL at random moments loses no job it reported as
// created, and leaves a file that passes integrity_check.
#include "journal/journal.h"

#include "journal/sql_database.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace velmar {
namespace {

// The journal_writer tool, whose standard output the test reads line by line.
class Writer {
 public:
  explicit Writer(const std::filesystem::path& folder) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    const std::string tool = VELMAR_JOURNAL_WRITER, where = folder.string();
    char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>(where.c_str()), nullptr};
    if (::posix_spawn(&pid_, tool.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    lines_ = ::fdopen(out[0], "r");
  }
  ~Writer() {
    kill();
    if (lines_) std::fclose(lines_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  /// The next id the writer printed, or nothing if it ended.
  std::optional<std::int64_t> next_id() {
    char line[64];
    if (lines_ == nullptr || std::fgets(line, sizeof line, lines_) == nullptr) return std::nullopt;
    return std::stoll(line);
  }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* lines_ = nullptr;
};

TEST(JournalKill, NoReportedJobIsLostAndTheFileStaysIntact) {
  testing_support::ScratchFolder scratch;
  const auto folder = scratch.path() / ".velmar";
  const auto seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<std::int64_t> reported;

  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      Writer writer(folder);
      // The kill lands wherever the writer is once it has printed this many.
      const int wanted = std::uniform_int_distribution(1, 25)(random);
      for (int i = 0; i < wanted; ++i) {
        const auto id = writer.next_id();
        ASSERT_TRUE(id) << "the writer ended before it was killed";
        reported.push_back(*id);
      }
    }
    {
      SqlDatabase raw;
      ASSERT_TRUE(raw.open_file((folder / "jobs.db").string()));
      EXPECT_EQ(raw.query_text("PRAGMA integrity_check"), "ok");
    }
    auto opened = Journal::open(folder, 1797502245123);
    EXPECT_EQ(opened.notices, std::vector<std::string>{});
    for (const auto id : reported) EXPECT_TRUE(opened.journal->get(id)) << "job " << id << " was lost";
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()) &&
                std::adjacent_find(reported.begin(), reported.end()) == reported.end())
        << "ids are never handed out twice, also across restarts";
  }
}

}  // namespace
}  // namespace velmar
