// Opening a journal that cannot be used as it is: corrupt files are moved
// aside, and a folder that cannot be written gives a journal in memory.
#include "journal/journal.h"

#include "journal/sql_database.h"
#include "journal_fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace velmar {
namespace {

using testing_support::kOpenedAt;

// The suffix holds the open time to the second in compact UTC form, so the milliseconds of
// kOpenedAt do not appear in it.
constexpr const char* kMovedSuffix = ".corrupt-20261217T101045Z";  // kOpenedAt

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Sorting makes the result independent of the order in which the directory is iterated.
std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class JournalOpen : public testing_support::JournalFixture {
 public:
  /// A healthy journal with a few ended jobs and their logs, closed.
  void make_journal() {
    auto journal = open();
    for (int i = 0; i < 12; ++i) {
      auto job = create(*journal, "https://v/" + std::to_string(i));
      job.state = JobState::succeeded;
      job.ended_at = 5;
      // Each job's log repeats a different letter, so the logs differ.
      ASSERT_TRUE(journal->finish(job, std::string(20'000, 'a' + i)));
    }
  }

  // Writes the version number straight into the file, bypassing the journal, so that the next open
  // meets a version it does not know.
  void set_user_version(int version) {
    SqlDatabase raw;
    ASSERT_TRUE(raw.open_file(file().string()));
    ASSERT_TRUE(raw.execute(("PRAGMA user_version = " + std::to_string(version)).c_str()));
  }

  /// The journal that replaced a moved file: on disk, empty, and working.
  void expect_fresh(Journal& journal) {
    EXPECT_FALSE(journal.in_memory());
    EXPECT_EQ(journal.list(100, std::nullopt), std::vector<JobRecord>{});
    EXPECT_EQ(create(journal, "https://v/new").id, 1);
    EXPECT_EQ(journal.get(1)->url, "https://v/new");
  }
};

struct CorruptCase {
  const char* name;
  std::function<void(JournalOpen&)> make;
  const char* reason;  // what the notice says went wrong
};

class CorruptJournal : public JournalOpen, public testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptJournal, IsMovedAsideWithItsCompanionsAndANewOneStarts) {
  std::filesystem::create_directories(folder());
  GetParam().make(*this);
  // The bytes are read before open runs so they can be compared with the moved copy afterwards.
  const std::string original = read_file(file());

  // Stderr is captured to prove that the notice is also printed to the console, exactly once.
  testing::internal::CaptureStderr();
  auto opened = Journal::open(folder(), kOpenedAt);
  const auto console = testing::internal::GetCapturedStderr();

  const auto moved = file().string() + kMovedSuffix;
  ASSERT_EQ(opened.notices.size(), 1u);
  EXPECT_EQ(opened.notices[0], "velmar: the journal " + file().string() + " could not be used (" +
                                   GetParam().reason + "); it was moved to " + moved +
                                   " and a new one was started");
  // The console must receive the notice text followed by a single newline.
  EXPECT_EQ(console, opened.notices[0] + "\n");
  EXPECT_TRUE(read_file(moved) == original) << "the moved file is the file as it was found";
  expect_fresh(*opened.journal);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CorruptJournal,
    testing::Values(
        CorruptCase{"garbage_bytes",
                    [](JournalOpen& t) { t.scratch_.write(".velmar/jobs.db", std::string(5000, '?')); },
                    "file is not a database"},
        CorruptCase{"truncated",
                    [](JournalOpen& t) {
                      t.make_journal();
                      // Cutting the file to a third of its size leaves a valid header over missing
                      // pages, which SQLite reports as malformed.
                      std::filesystem::resize_file(t.file(), std::filesystem::file_size(t.file()) / 3);
                    },
                    "database disk image is malformed"},
        CorruptCase{"from_a_newer_velmar",
                    [](JournalOpen& t) {
                      t.make_journal();
                      t.set_user_version(5);
                    },
                    "schema version 5 is unknown to this Velmar"},
        CorruptCase{"negative_version",
                    [](JournalOpen& t) {
                      t.make_journal();
                      t.set_user_version(-1);
                    },
                    "schema version -1 is unknown to this Velmar"},
        CorruptCase{"tables_that_are_not_ours",
                    [](JournalOpen& t) {
                      SqlDatabase raw;
                      ASSERT_TRUE(raw.open_file(t.file().string()));
                      ASSERT_TRUE(raw.execute("CREATE TABLE jobs(name TEXT)"));
                    },
                    "table jobs already exists"}),
    [](const testing::TestParamInfo<CorruptCase>& info) { return info.param.name; });

// exit_code stays -1 if the pipes could not be made or the child did not exit normally.
struct ChildRun {
  int exit_code = -1;
  std::string result;
  std::string console;
};

// Reads until end of file. It retries reads interrupted by a signal, stops on any other error, and
// always closes fd.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Runs `body` in a child process that file modes apply to: as nobody when the
// test runs as root, who writes through any mode. Returns what the body
// returned and what the child wrote on standard error.
ChildRun run_unprivileged(const std::function<std::string()>& body) {
  int result[2], console[2];
  if (::pipe(result) != 0 || ::pipe(console) != 0) return {};
  // Output still buffered in stdio is flushed before the fork so the child cannot write it a
  // second time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(console[1], STDERR_FILENO);
    ::close(result[0]);
    ::close(console[0]);
    ::close(console[1]);
    // Groups and gid are dropped before uid, because once the uid changes the process may no
    // longer change them. Exit code 90 marks a failure here.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(90);
    const std::string text = body();
    // The loop handles partial writes. Exit code 91 marks a write that failed or wrote nothing.
    for (std::size_t done = 0; done < text.size();) {
      const auto n = ::write(result[1], text.data() + done, text.size() - done);
      if (n <= 0) ::_exit(91);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(result[1]);
  ::close(console[1]);
  ChildRun run;
  run.result = read_all(result[0]);
  run.console = read_all(console[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// reason_start is the beginning of the error text in the notice. It is empty for the existing
// journal, where the text is not pinned.
struct ReadOnlyCase {
  const char* name;
  bool folder_exists;
  bool journal_exists;
  const char* reason_start;
};

class ReadOnlyFolder : public JournalOpen, public testing::WithParamInterface<ReadOnlyCase> {
 protected:
  // The modes are restored so the scratch folder's cleanup can delete what the test locked.
  void TearDown() override {
    // Let the scratch folder's owner remove everything again.
    ::chmod(scratch_.path().c_str(), 0700);
    ::chmod(folder().c_str(), 0700);
  }
};

TEST_P(ReadOnlyFolder, GivesAJournalInMemoryAndOneNotice) {
  if (GetParam().journal_exists) make_journal();
  else if (GetParam().folder_exists) std::filesystem::create_directories(folder());
  const auto before = GetParam().journal_exists ? read_file(file()) : std::string();
  // chmod returns -1 when the folder does not exist, and the assertion checks that this is the
  // case only when expected.
  ASSERT_EQ(::chmod(folder().c_str(), 0555), GetParam().folder_exists ? 0 : -1);
  // When the folder is missing, its parent is made read-only so the folder cannot be created
  // either.
  ASSERT_EQ(::chmod(scratch_.path().c_str(), GetParam().folder_exists ? 0755 : 0555), 0);

  // The body runs in the child. It reports the outcome as a first line, then one line per notice.
  const auto run = run_unprivileged([&] {
    auto opened = Journal::open(folder(), kOpenedAt);
    JobRecord job;
    job.url = "https://v/1";
    const bool created = opened.journal->create(job);
    const auto got = opened.journal->get(job.id);
    std::string result = opened.journal->in_memory() ? "in memory" : "on disk";
    result += created && got && got->url == job.url ? ", job 1 kept" : ", job lost";
    for (const auto& line : opened.notices) result += "\n" + line;
    return result;
  });

  ASSERT_EQ(run.exit_code, 0);
  const auto prefix = "in memory, job 1 kept\nvelmar: the journal " + file().string() +
                      " could not be opened (" + GetParam().reason_start;
  EXPECT_EQ(run.result.substr(0, prefix.size()), prefix) << run.result;
  EXPECT_TRUE(run.result.ends_with("); this run's jobs are kept in memory only")) << run.result;
  // The console must hold exactly the notice lines, which are everything after the first line of
  // the result.
  EXPECT_EQ(run.console, run.result.substr(run.result.find('\n') + 1) + "\n") << "one console line";
  // A journal that exists but cannot be written is left in place, not moved aside as a corrupt
  // file is.
  if (GetParam().journal_exists) {
    EXPECT_EQ(read_file(file()), before) << "the history is left for a later run";
    EXPECT_EQ(folder_entries(folder()), std::vector<std::string>{"jobs.db"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOnlyFolder,
    testing::Values(ReadOnlyCase{"no_folder_and_none_can_be_made", false, false, "Permission denied"},
                    ReadOnlyCase{"empty_folder", true, false, "unable to open database file"},
                    ReadOnlyCase{"folder_with_a_journal", true, true, ""}),
    [](const testing::TestParamInfo<ReadOnlyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velmar
