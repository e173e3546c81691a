/*
 * Checks move_aside, which renames a database file to its name plus a corrupt marker and the
 * compact UTC seconds of the given time, and takes its -wal and -shm companions along under the
 * new name. A name that is already taken gets .2, .3 and so on. The result holds the new path and
 * an error string, which is empty on success and holds the OS error text when the rename fails.
 */
#include "journal/move_aside.h"

#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velmar {
namespace {

constexpr std::int64_t kAt = 1797502245123;  // 2026-12-17T10:10:45.123Z

// Reads the whole file as raw bytes so that the contents can be compared exactly.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The names are sorted because directory_iterator gives no set order.
std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(MoveAside, TakesTheCompanionsAlongUnderTheSameName) {
  testing_support::ScratchFolder scratch;
  const auto file = scratch.write("jobs.db", "main");
  scratch.write("jobs.db-wal", "wal");
  scratch.write("jobs.db-shm", "shm");
  // A -wal file of a different database must stay where it is.
  scratch.write("other.db-wal", "not a companion");

  const auto moved = move_aside(file, kAt);
  EXPECT_EQ(moved.error, "");
  EXPECT_EQ(moved.path, scratch.path() / "jobs.db.corrupt-20261217T101045Z");
  EXPECT_EQ(entries(scratch.path()),
            (std::vector<std::string>{"jobs.db.corrupt-20261217T101045Z", "jobs.db.corrupt-20261217T101045Z-shm",
                                      "jobs.db.corrupt-20261217T101045Z-wal", "other.db-wal"}));
  EXPECT_EQ(read_file(moved.path), "main");
  EXPECT_EQ(read_file(moved.path.string() + "-wal"), "wal");
  EXPECT_EQ(read_file(moved.path.string() + "-shm"), "shm");
}

TEST(MoveAside, ANameAlreadyTakenGetsANumber) {
  testing_support::ScratchFolder scratch;
  const auto file = scratch.path() / "jobs.db";
  for (const char* bytes : {"first", "second", "third"}) {
    scratch.write("jobs.db", bytes);
    // Every round writes a new jobs.db and moves it at the same time, so the second and third
    // rounds meet a name that is already taken.
    EXPECT_EQ(move_aside(file, kAt).error, "");
  }
  EXPECT_EQ(read_file(scratch.path() / "jobs.db.corrupt-20261217T101045Z"), "first");
  EXPECT_EQ(read_file(scratch.path() / "jobs.db.corrupt-20261217T101045Z.2"), "second");
  EXPECT_EQ(read_file(scratch.path() / "jobs.db.corrupt-20261217T101045Z.3"), "third");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(MoveAside, AFileThatCannotBeRenamedSaysWhy) {
  testing_support::ScratchFolder scratch;
  const auto moved = move_aside(scratch.path() / "jobs.db", kAt);
  // The error text is the system message followed by the errno value in parentheses.
  EXPECT_EQ(moved.error, "No such file or directory (os error 2)");
  // Nothing was created while it failed.
  EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmar
