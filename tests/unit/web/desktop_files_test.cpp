#include "web/desktop_files.h"

#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchFolder;

/// out/ with names that need care, links that stay inside and links that
/// lead out, and files beside it that must never be reached.
class FinishedFile : public testing::Test {
 protected:
  // Names with spaces, '%', '#' and non-ASCII letters test encoding, while secret.mp4, out-old and
  // elsewhere sit beside out/ and must stay unreachable.
  void SetUp() override {
    for (const char* name : {"out/clip.mp4", "out/My clip.mp4", "out/100% #1.mp4", "out/Ünïcödé 日本.mp4",
                             "out/sub/inner.webm", "out/folder/x.mp4", "secret.mp4", "out-old/x.mp4",
                             "elsewhere/x.mp4"})
      scratch_.write(name, "data");
    const fs::path out = scratch_.path() / "out";
    // The links are one that stays inside, relative and absolute ones that lead out, one into
    // out-old whose name only starts like out, a directory link that leads out, and one to a file
    // that never exists.
    fs::create_symlink("clip.mp4", out / "inside-link.mp4");
    fs::create_symlink("../secret.mp4", out / "outside-link.mp4");
    fs::create_symlink(scratch_.path() / "secret.mp4", out / "absolute-link.mp4");
    fs::create_symlink("../out-old/x.mp4", out / "prefix-link.mp4");
    fs::create_symlink("../elsewhere", out / "linkdir");
    fs::create_symlink("gone.mp4", out / "dangling.mp4");
    // A named pipe has a media name but is not a regular file, so it must be refused.
    ASSERT_EQ(::mkfifo((out / "pipe.mp4").c_str(), 0600), 0);
    fs::create_directory_symlink("out", scratch_.path() / "out-link");
  }

  // canonical resolves links and dots the same way finished_file's answer is resolved; it throws
  // on a missing file, so only existing names are passed.
  fs::path real(const char* relative) const { return fs::canonical(scratch_.path() / "out" / relative); }

  ScratchFolder scratch_;
};

TEST_F(FinishedFile, OnlyRegularFilesThatResolveInsideTheFolderAreNamed) {
  const fs::path out = scratch_.path() / "out";
  // result_path is a std::string so the last case can keep its embedded NUL and the .txt after it.
  const struct {
    std::string result_path;
    const char* expected;  // below out/, or nullptr for none
  } cases[] = {
      {"clip.mp4", "clip.mp4"},
      {"My clip.mp4", "My clip.mp4"},
      {"100% #1.mp4", "100% #1.mp4"},
      {"Ünïcödé 日本.mp4", "Ünïcödé 日本.mp4"},
      {"sub/inner.webm", "sub/inner.webm"},
      {"./clip.mp4", "clip.mp4"},
      {"inside-link.mp4", "clip.mp4"},  // a link inside is followed to its file
      {"../secret.mp4", nullptr},
      {"sub/../clip.mp4", nullptr},  // no ".." at all, even one that stays inside
      {"..", nullptr},
      {(out / "clip.mp4").string(), nullptr},
      {"/etc/passwd", nullptr},
      {"outside-link.mp4", nullptr},
      {"absolute-link.mp4", nullptr},
      {"prefix-link.mp4", nullptr},  // "out-old" only starts like "out"
      {"linkdir/x.mp4", nullptr},
      {"missing.mp4", nullptr},
      {"dangling.mp4", nullptr},
      {"folder", nullptr},
      {"sub/", nullptr},
      {"pipe.mp4", nullptr},
      {"", nullptr},
      {".", nullptr},
      {std::string("clip.mp4\0.txt", 13), nullptr},
  };
  for (const auto& c : cases) {
    const auto found = finished_file(out, c.result_path);
    if (c.expected) {
      EXPECT_EQ(found, std::optional<fs::path>(real(c.expected))) << c.result_path;
      EXPECT_TRUE(found && found->is_absolute()) << c.result_path;
    } else {
      EXPECT_EQ(found, std::nullopt) << c.result_path;
    }
  }
}

TEST_F(FinishedFile, AFolderReachedThroughALinkOrRelativelyStillHoldsItsFiles) {
  // Through out-link the folder still yields paths below the real out/, and an outside link is
  // still refused. A folder that does not exist gives nothing rather than an error.
  EXPECT_EQ(finished_file(scratch_.path() / "out-link", "clip.mp4"), real("clip.mp4"));
  EXPECT_EQ(finished_file(scratch_.path() / "out-link", "outside-link.mp4"), std::nullopt);
  EXPECT_EQ(finished_file(scratch_.path() / "missing-out", "clip.mp4"), std::nullopt);
  // The program's own folder is named relative to its working folder.
  const fs::path before = fs::current_path();
  // The working folder is process-wide, so it is restored before the check.
  fs::current_path(scratch_.path());
  const auto found = finished_file("./out", "My clip.mp4");
  fs::current_path(before);
  EXPECT_EQ(found, real("My clip.mp4"));
}

// Only letters, digits, '-', '_', '.', '~' and '/' are left as they are. Every other byte becomes
// upper-case %XX, so a space gives %20, '%' gives %25, and the two UTF-8 bytes of 'Ü' give %C3%9C.
TEST(FileUri, EncodesAllButUnreservedCharactersAndSlashes) {
  const struct {
    const char* path;
    const char* uri;
  } cases[] = {
      {"/home/u/out/clip.mp4", "file:///home/u/out/clip.mp4"},
      {"/out/My clip.mp4", "file:///out/My%20clip.mp4"},
      {"/out/100% #1?.mp4", "file:///out/100%25%20%231%3F.mp4"},
      {"/out/Ünï 日本.mp4", "file:///out/%C3%9Cn%C3%AF%20%E6%97%A5%E6%9C%AC.mp4"},
      {"/out/a-b_c.d~e", "file:///out/a-b_c.d~e"},
      {"/out/a+b,c;d=e&f'(g)!*@$:h", "file:///out/a%2Bb%2Cc%3Bd%3De%26f%27%28g%29%21%2A%40%24%3Ah"},
      {"/out/tab\there\nline\"q\"\\", "file:///out/tab%09here%0Aline%22q%22%5C"},
      {"/out/\xff\x80.bin", "file:///out/%FF%80.bin"},
  };
  for (const auto& c : cases) {
    const std::string uri = file_uri(c.path);
    EXPECT_EQ(uri, c.uri) << c.path;
    // A file manager decodes it back to the very same bytes.
    gchar* decoded = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    EXPECT_STREQ(decoded, c.path) << uri;
    g_free(decoded);
  }
}

TEST(SearchPath, FindsOnlyExecutableRegularFiles) {
  ScratchFolder scratch;
  const fs::path root = scratch.path();
  const auto with_mode = [&](const char* relative, fs::perms mode) {
    fs::permissions(scratch.write(relative, "#!/bin/sh\n"), mode);
  };
  // Only yes/ holds an executable losslesscut, and linked/ holds a link to it. In the other
  // folders the name lacks execute bits, differs, is a directory, or is a link to nothing.
  with_mode("yes/losslesscut", fs::perms::owner_all);
  with_mode("plain/losslesscut", fs::perms::owner_read | fs::perms::owner_write);
  with_mode("other/losslesscut-old", fs::perms::owner_all);
  fs::create_directories(root / "folder/losslesscut");
  fs::create_directories(root / "linked");
  fs::create_symlink(root / "yes/losslesscut", root / "linked/losslesscut");
  fs::create_directories(root / "broken");
  fs::create_symlink(root / "nowhere", root / "broken/losslesscut");
  // Joins folders under root with ':' as PATH does, so {"a", "b"} gives root/a:root/b.
  const auto path = [&](std::initializer_list<const char*> folders) {
    std::string joined;
    for (const char* folder : folders) joined += (joined.empty() ? "" : ":") + (root / folder).string();
    return joined;
  };
  // A missing folder earlier in the list is skipped rather than ending the search, and an empty
  // list finds nothing.
  const struct {
    std::string search_path;
    bool found;
  } cases[] = {
      {path({"yes"}), true},
      {path({"missing", "plain", "yes"}), true},
      {path({"linked"}), true},
      {path({"plain"}), false},
      {path({"folder"}), false},
      {path({"broken"}), false},
      {path({"other"}), false},
      {path({"missing"}), false},
      {path({"plain", "folder", "broken", "other"}), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_on_search_path("losslesscut", c.search_path), c.found) << c.search_path;
}

}  // namespace
}  // namespace velmar
