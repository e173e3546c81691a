#include "web/static_cache.h"

#include "web/static_mount.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velmar {
namespace {

namespace fs = std::filesystem;

class TempRoot : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "velmar-kept-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = fs::canonical(pattern);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  fs::path root_;
};

// ---- the names a path looks up --------------------------------------------

// Every lookup from the root down to `path`, as a plain path is resolved.
std::vector<NameLookup> down_to(const fs::path& path) {
  std::vector<NameLookup> out;
  std::string directory = "/";
  for (const auto& part : path.relative_path()) {
    out.push_back({directory, part.string()});
    directory = directory == "/" ? "/" + part.string() : directory + "/" + part.string();
  }
  return out;
}

std::vector<NameLookup> concat(std::vector<NameLookup> a, const std::vector<NameLookup>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using PathLookups = TempRoot;

TEST_F(PathLookups, EveryNameOnThePathLinksFollowed) {
  fs::create_directories(root_ / "v1" / "page");
  fs::create_directory_symlink(root_ / "v1", root_ / "absolute");
  fs::create_directory_symlink("v1/page", root_ / "relative");
  fs::create_directory_symlink("relative", root_ / "twice");
  fs::create_directory_symlink("loop", root_ / "loop");
  const std::string r = root_.string();
  const struct {
    const char* name;
    fs::path path;
    std::vector<NameLookup> expected;
  } cases[] = {
      {"plain folder", root_ / "v1" / "page", down_to(root_ / "v1" / "page")},
      {"stops at the first missing name", root_ / "missing" / "page", down_to(root_ / "missing")},
      {"absolute link starts again at the root", root_ / "absolute" / "page",
       concat(down_to(root_ / "absolute"), concat(down_to(root_ / "v1"), {{r + "/v1", "page"}}))},
      {"relative link goes on from its folder", root_ / "relative",
       concat(down_to(root_ / "relative"), {{r, "v1"}, {r + "/v1", "page"}})},
      {"link to a link", root_ / "twice",
       concat(down_to(root_ / "twice"), {{r, "relative"}, {r, "v1"}, {r + "/v1", "page"}})},
  };
  for (const auto& c : cases) EXPECT_EQ(path_lookups(c.path), c.expected) << c.name;

  // A loop ends after the kernel's own number of links.
  EXPECT_LE(path_lookups(root_ / "loop").size(), down_to(root_).size() + 41);
}

TEST_F(PathLookups, RelativePathStartsInTheWorkingDirectory) {
  fs::create_directories(root_ / "work" / "static");
  const fs::path before = fs::current_path();
  fs::current_path(root_ / "work");
  const auto got = path_lookups("./static");
  fs::current_path(before);
  EXPECT_EQ(got, (std::vector<NameLookup>{{".", "static"}}));
}

// ---- answers from kept files --------------------------------------------------

// Every byte of an answer: its head as it would be written, and its body.
std::string answer_bytes(const Reply& reply) {
  std::string out = serialize_head(reply.head) + reply.head.body();
  if (!reply.file) return out;
  if (const char* held = reply.file->memory()) return out + std::string(held, reply.file->length);
  std::string body(reply.file->length, '\0');
  const auto got = ::pread(reply.file->descriptor(), body.data(), body.size(), static_cast<off_t>(reply.file->offset));
  body.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return out + body;
}

RequestHead get_request(std::vector<std::pair<http::field, std::string>> headers = {},
                        http::verb method = http::verb::get) {
  RequestHead request;
  request.method(method);
  for (const auto& [field, value] : headers) request.insert(field, value);
  return request;
}

class KeptFiles : public TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    folder_ = root_ / "static";
    make_folder();
  }

  void make_folder() const {
    write(folder_ / "index.html", "<!doctype html><title>one</title>");
    write(folder_ / "app.js", "let one;");
    write(folder_ / "sub" / "deep.css", "body{}");
    write(folder_ / "big.bin", std::string(100 * 1024, 'b'));
    fs::create_symlink("index.html", folder_ / "alias.html");
  }

  // What a mount that opens every file answers now: the reference.
  std::string fresh(std::string_view tail, const RequestHead& request = get_request()) const {
    return answer_bytes(StaticMount(folder_, true).serve(request, tail));
  }

  // Serves every tail from the kept mount twice, so that all are kept.
  void warm(const StaticMount& mount) const {
    for (int i = 0; i < 2; ++i)
      for (const char* tail : kTails) mount.serve(get_request(), tail);
  }

  static constexpr const char* kTails[] = {"/index.html", "/app.js", "/sub/deep.css", "/big.bin",
                                           "/alias.html", "/new.txt", "/sub2/deep.css", "/later/x.txt"};
  fs::path folder_;
  const StaticMount* mount_ = nullptr;  // the one a change may warm again
};

TEST_F(KeptFiles, SmallFilesAreHeldInMemoryLargeOnesOpenUntilAChange) {
  const StaticMount mount(folder_, true, /*keep_files=*/true);
  const Reply first = mount.serve(get_request(), "/index.html");
  const Reply second = mount.serve(get_request(), "/index.html");
  ASSERT_TRUE(first.file && second.file);
  ASSERT_NE(second.file->memory(), nullptr);
  EXPECT_EQ(first.file->held, second.file->held);  // the same bytes, not read again
  EXPECT_EQ(answer_bytes(second), fresh("/index.html"));

  const Reply big = mount.serve(get_request(), "/big.bin");
  ASSERT_TRUE(big.file && big.file->held);
  EXPECT_EQ(big.file->memory(), nullptr);
  EXPECT_GE(big.file->descriptor(), 0);
  EXPECT_EQ(mount.serve(get_request(), "/big.bin").file->held, big.file->held);

  write(folder_ / "app.js", "let two;");  // any change lets go of everything kept
  const Reply after = mount.serve(get_request(), "/index.html");
  ASSERT_TRUE(after.file);
  EXPECT_NE(after.file->held, second.file->held);
  EXPECT_EQ(answer_bytes(after), fresh("/index.html"));
}

TEST_F(KeptFiles, PreviewLikeMountKeepsNothing) {
  const StaticMount mount(folder_, false);
  const Reply reply = mount.serve(get_request(), "/index.html");
  ASSERT_TRUE(reply.file);
  EXPECT_EQ(reply.file->held, nullptr);
}

// Each way the folder changes under a running program. After each, every
// answer of the kept mount is byte for byte what a mount that opens every
// file gives, at the first request after the change.
TEST_F(KeptFiles, EveryChangeIsSeenAtTheNextRequest) {
  const fs::path outside = root_ / "elsewhere.js";
  const struct {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"rewritten in place, same size", [&] { write(folder_ / "app.js", "let two;"); }},
      {"grown", [&] { write(folder_ / "app.js", "let one; let two;"); }},
      {"truncated", [&] { fs::resize_file(folder_ / "app.js", 3); }},
      {"replaced by a rename over it",
       [&] {
         write(folder_ / "index.html.new", "<!doctype html><title>two</title>");
         fs::rename(folder_ / "index.html.new", folder_ / "index.html");
       }},
      {"deleted", [&] { fs::remove(folder_ / "index.html"); }},
      {"added", [&] { write(folder_ / "new.txt", "new"); }},
      {"only its time changed",
       [&] {
         const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, (folder_ / "app.js").c_str(), times, 0), 0);
       }},
      {"large file rewritten", [&] { write(folder_ / "big.bin", std::string(70 * 1024, 'c')); }},
      {"written through a hard link outside the folder",
       [&] {
         fs::remove(folder_ / "app.js");
         write(outside, "let one;");
         fs::create_hard_link(outside, folder_ / "app.js");
         warm(*mount_);
         std::ofstream(outside, std::ios::binary | std::ios::in) << "let 1;";
       }},
      {"subfolder renamed", [&] { fs::rename(folder_ / "sub", folder_ / "sub2"); }},
      {"subfolder replaced",
       [&] {
         write(root_ / "sub.new" / "deep.css", "p{}");
         fs::remove_all(folder_ / "sub");
         fs::rename(root_ / "sub.new", folder_ / "sub");
       }},
      {"subfolder made, then a file in it",
       [&] {
         fs::create_directory(folder_ / "later");
         write(folder_ / "later" / "x.txt", "x");
       }},
      {"link pointed elsewhere",
       [&] {
         fs::remove(folder_ / "alias.html");
         fs::create_symlink("app.js", folder_ / "alias.html");
       }},
      {"folder replaced by a rename",
       [&] {
         write(root_ / "static.new" / "index.html", "<!doctype html><title>new page</title>");
         fs::rename(folder_, root_ / "trash");
         fs::rename(root_ / "static.new", folder_);
       }},
      {"folder removed", [&] { fs::remove_all(folder_); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::remove_all(root_ / "trash");
    fs::remove(outside);
    make_folder();
    StaticMount mount(folder_, true, /*keep_files=*/true);
    mount_ = &mount;
    warm(mount);
    for (const char* tail : kTails) ASSERT_EQ(answer_bytes(mount.serve(get_request(), tail)), fresh(tail)) << tail;
    c.change();
    for (const char* tail : kTails) EXPECT_EQ(answer_bytes(mount.serve(get_request(), tail)), fresh(tail)) << tail;
    // And again, now that the answers may have been kept anew.
    for (const char* tail : kTails) EXPECT_EQ(answer_bytes(mount.serve(get_request(), tail)), fresh(tail)) << tail;
    mount_ = nullptr;
  }
}

// A write through a shared mapping raises no inotify event, yet the file's
// modification time moves once the writer has synced, as an editor does
// before it is done. The next request serves the new bytes and validators,
// for a file kept as bytes and for one kept open alike.
TEST_F(KeptFiles, WriteThroughASharedMappingIsSeenAtTheNextRequest) {
  const StaticMount mount(folder_, true, /*keep_files=*/true);
  for (const char* tail : {"/app.js", "/big.bin"}) {
    SCOPED_TRACE(tail);
    const fs::path file = folder_ / (tail + 1);
    // An old time first, so that the write's own time differs from it
    // however coarse the clock the filesystem stamps files with.
    const timespec old_times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
    warm(mount);
    const Reply before = mount.serve(get_request(), tail);
    ASSERT_TRUE(before.file && before.file->held);  // answered from what was kept

    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const auto size = static_cast<std::size_t>(fs::file_size(file));
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    ASSERT_NE(map, MAP_FAILED);
    static_cast<char*>(map)[0] = '#';
    ASSERT_EQ(::msync(map, size, MS_SYNC), 0);
    ASSERT_EQ(::munmap(map, size), 0);
    struct stat written {};
    ASSERT_EQ(::stat(file.c_str(), &written), 0);
    if (written.st_mtim.tv_sec == old_times[1].tv_sec)
      GTEST_SKIP() << "this filesystem does not stamp writes through a mapping";

    const Reply after = mount.serve(get_request(), tail);
    EXPECT_EQ(answer_bytes(after), fresh(tail));
    EXPECT_NE(after.head[http::field::etag], before.head[http::field::etag]);
    // And again, once the new version may have been kept.
    EXPECT_EQ(answer_bytes(mount.serve(get_request(), tail)), fresh(tail));
  }
}

// The folder reached through a link, as the launcher sets it up: pointing
// the link at another version is seen although no file in either changed.
TEST_F(KeptFiles, LinkToTheFolderPointedElsewhere) {
  write(root_ / "v1" / "index.html", "<title>v1</title>");
  write(root_ / "v2" / "index.html", "<title>v2</title>");
  const fs::path place = root_ / "page";
  fs::create_directory_symlink(root_ / "v1", place);
  const StaticMount mount(place, true, /*keep_files=*/true);
  const auto body = [&] {
    const Reply reply = mount.serve(get_request(), "/index.html");
    return reply.file ? std::string(reply.file->memory(), reply.file->length) : "";
  };
  EXPECT_EQ(body(), "<title>v1</title>");
  EXPECT_EQ(body(), "<title>v1</title>");
  // Replaced by a rename, never removed first, as the launcher does it.
  fs::create_directory_symlink(root_ / "v2", root_ / "page.new");
  fs::rename(root_ / "page.new", place);
  EXPECT_EQ(body(), "<title>v2</title>");
  EXPECT_EQ(body(), "<title>v2</title>");
}

// Kept answers take the request into account as fresh ones do.
TEST_F(KeptFiles, RangesPreconditionsAndHeadAsWithoutKeeping) {
  const StaticMount mount(folder_, true, /*keep_files=*/true);
  warm(mount);
  const std::string etag = std::string(mount.serve(get_request(), "/index.html").head[http::field::etag]);
  const std::string modified = std::string(mount.serve(get_request(), "/index.html").head[http::field::last_modified]);
  using Headers = std::vector<std::pair<http::field, std::string>>;
  const struct {
    const char* name;
    Headers headers;
    http::verb method;
  } cases[] = {
      {"plain", {}, http::verb::get},
      {"head", {}, http::verb::head},
      {"range", {{http::field::range, "bytes=3-9"}}, http::verb::get},
      {"suffix range", {{http::field::range, "bytes=-4"}}, http::verb::get},
      {"unsatisfiable range", {{http::field::range, "bytes=9999-"}}, http::verb::get},
      {"unreadable range", {{http::field::range, "bytes=0-\xC3\xA9"}}, http::verb::get},
      {"if-none-match", {{http::field::if_none_match, etag}}, http::verb::get},
      {"if-modified-since", {{http::field::if_modified_since, modified}}, http::verb::get},
      {"if-match other", {{http::field::if_match, "\"other\""}}, http::verb::get},
      {"if-range current", {{http::field::range, "bytes=1-2"}, {http::field::if_range, etag}}, http::verb::get},
      {"if-range other", {{http::field::range, "bytes=1-2"}, {http::field::if_range, "\"x\""}}, http::verb::get},
      {"foreign origin", {{http::field::origin, "https://a.test"}}, http::verb::get},
      {"extension origin", {{http::field::origin, "moz-extension://x"}}, http::verb::get},
  };
  for (const auto& c : cases) {
    for (const char* tail : {"/index.html", "/big.bin", "/sub/deep.css"}) {
      const RequestHead request = get_request(c.headers, c.method);
      EXPECT_EQ(answer_bytes(mount.serve(request, tail)), fresh(tail, request)) << c.name << " " << tail;
    }
  }
}

}  // namespace
}  // namespace velmar
