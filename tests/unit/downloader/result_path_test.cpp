/*
 * Checks that result_path gives a file's path relative to an output folder only when the file,
 * after links, dot segments and the working directory are resolved, exists strictly inside that
 * folder and its name is valid UTF-8; in every other case it gives nullopt. Each test gets a fresh
 * temporary tree from SetUp, which TearDown deletes.
 */
#include "downloader/result_path.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace velmar {
namespace {

namespace fs = std::filesystem;

// root/out holds results; siblings and links around it try to fool the rule.
class ResultPath : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmar-result-XXXXXX").string();
    // mkdtemp fills in the X characters inside pattern's own buffer, so root_ must be taken from
    // pattern after the call; the assertion stops SetUp if no folder was made.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "out" / "sub");
    fs::create_directories(root_ / "out-old");
    touch("out/clip.mp4");
    touch("out/sub/a.mp4");
    touch("out-old/x.mp4");
    touch("secret.mp4");
    touch("out/bad\xFF.mp4");
    // A link target is read relative to the link's own folder, so out/escape.mp4 reaches
    // root/secret.mp4 and must count as outside.
    fs::create_symlink("../secret.mp4", root_ / "out" / "escape.mp4");
    fs::create_symlink("out/clip.mp4", root_ / "inlink.mp4");
    // alias names the same folder as out, so a path through either one must give the same relative
    // result.
    fs::create_directory_symlink("out", root_ / "alias");
  }
  void TearDown() override { fs::remove_all(root_); }

  void touch(const std::string& name) { std::ofstream(root_ / name) << "x"; }
  std::string at(const std::string& name) const { return (root_ / name).string(); }

  fs::path root_;
};

TEST_F(ResultPath, InsideTheOutputFolderGivesTheRelativePath) {
  const struct {
    std::string file;
    std::string out;
    std::string expected;
  } cases[] = {
      {"out/clip.mp4", "out", "clip.mp4"},
      {"out/sub/a.mp4", "out", "sub/a.mp4"},
      {"out/sub/../clip.mp4", "out", "clip.mp4"},
      {"out/./clip.mp4", "out/", "clip.mp4"},
      {"inlink.mp4", "out", "clip.mp4"},
      {"out/clip.mp4", "alias", "clip.mp4"},
      {"alias/sub/a.mp4", "out", "sub/a.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " in " + c.out);
    // root_ / "out/" keeps the trailing slash, which must not change the answer.
    EXPECT_EQ(result_path(at(c.file), root_ / c.out), c.expected);
  }
}

TEST_F(ResultPath, AnythingElseGivesNoPath) {
  const struct {
    std::string file;
    std::string out;
  } cases[] = {
      {"secret.mp4", "out"},        // outside
      {"out-old/x.mp4", "out"},     // shares the folder name's prefix only
      {"out/missing.mp4", "out"},   // doesn't exist
      {"out/escape.mp4", "out"},    // a link inside that points outside
      {"out", "out"},               // the folder itself
      {"out/bad\xFF.mp4", "out"},   // not UTF-8
      {"out/clip.mp4", "nowhere"},  // no output folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " in " + c.out);
    EXPECT_EQ(result_path(at(c.file), root_ / c.out), std::nullopt);
  }
  // The explicit length of 15 keeps the embedded NUL in the string. The path must be refused as a
  // whole, not read only up to the NUL, where it would name clip.mp4.
  EXPECT_EQ(result_path(at("out/clip.mp4") + std::string("\0/../secret.mp4", 15), root_ / "out"),
            std::nullopt);
}

// Both the file and the folder are given relative to root_ here, so the result depends on the
// working directory.
TEST_F(ResultPath, RelativePathsResolveAgainstTheWorkingDirectory) {
  const fs::path saved = fs::current_path();
  fs::current_path(root_);
  const auto absolute_done = result_path(at("out/sub/a.mp4"), "./out");
  const auto relative_done = result_path("out/clip.mp4", "./out");
  // The working directory is put back before the checks run, so later tests and TearDown do not
  // run inside the deleted root_.
  fs::current_path(saved);
  EXPECT_EQ(absolute_done, "sub/a.mp4");
  EXPECT_EQ(relative_done, "clip.mp4");
}

}  // namespace
}  // namespace velmar
