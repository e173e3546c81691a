#pragma once
// What a mount of the page's own files answers with, kept across requests
// and dropped whole as soon as anything that could change an answer
// changes: a file's bytes or attributes, a name in the folder or below it,
// a name on the folder's own path (a link pointed elsewhere, the folder
// moved or replaced), or the mounts. The changes are read from inotify
// before every lookup, after the request has arrived, so a change that was
// made before the request was sent is always seen. A write through a shared
// mapping raises no event, so a kept file also answers only while its
// attributes are still those it was kept with.
#include "base/unique_fd.h"
#include "http/reply.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace velmar {

/// What the answers for one version of a file need, computed once.
struct FileFacts {
  std::string_view content_type;
  std::string disposition;  ///< empty: no Content-Disposition header
  std::string etag;
  std::string last_modified;
  std::uint64_t size = 0;
  std::time_t modified = 0;
};

/// What tells one version of a file from another without an event: a
/// write through a shared mapping changes the modification time once synced.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_seconds = 0;
  long modified_nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

/// The stamp of the file `st` describes.
FileStamp file_stamp(const struct stat& st);

/// A name that resolving a path looks up, and the directory it looks in.
struct NameLookup {
  std::string directory;  ///< as the kernel resolves it: ".", "./a", "/usr/share"
  std::string name;
  bool operator==(const NameLookup&) const = default;
};

/// Every name that resolving `path` looks up, symbolic links followed as the
/// kernel follows them, up to the first that does not exist: a change to any
/// of these entries can make the path name another file.
std::vector<NameLookup> path_lookups(const std::filesystem::path& path);

/// One worker's kept files of one mount; touched on the worker's thread only.
class StaticCache {
 public:
  struct Entry {
    FileFacts facts;
    std::shared_ptr<const HeldFile> body;  ///< null for an empty file
    FileStamp stamp;                       ///< of the file the facts describe
  };

  StaticCache();
  StaticCache(const StaticCache&) = delete;
  StaticCache& operator=(const StaticCache&) = delete;
  ~StaticCache();

  /// Drops everything kept if anything watched changed; call for each
  /// request after it has arrived and before `find`.
  void check();

  /// The entry kept for a relative path, or null; an entry whose file
  /// (looked up below the open folder `folder_fd`: one fstatat) no longer
  /// has the stamp it was kept with is let go.
  const Entry* find(const std::string& relative, int folder_fd);

  /// Watches the names on the folder's path; call before the folder is
  /// resolved for a request that `find` did not answer.
  void watch_path(const std::filesystem::path& folder);

  /// Watches the folder (already resolved and open as `folder_fd`) and every
  /// folder below it, once per round of watches; false when the files of
  /// this request cannot be kept.
  bool watch_folder(int folder_fd);

  /// Watches an open file of the folder for changes made through any of its
  /// names; call before its attributes and bytes are read.
  bool watch_file(int fd);

  /// Keeps a regular file opened as `fd` with these facts, read from its
  /// stat `st` before its bytes, if there is room and its bytes can be had
  /// without waiting on the disk; gives back the entry to answer from, or
  /// null (then `fd` is left to the caller).
  const Entry* keep(const std::string& relative, FileFacts facts, const struct stat& st, UniqueFd& fd);

  /// True while changes are watched; false after a change dropped the
  /// watches and before the next miss set them up again.
  bool watching() const { return inotify_.get() >= 0; }

 private:
  bool changed();
  void drop();
  void forget(std::unordered_map<std::string, Entry>::iterator entry);

  UniqueFd inotify_;
  UniqueFd mounts_;  // /proc/self/mounts, which polls as changed when the mounts do
  bool folder_watched_ = false;
  bool disabled_ = false;  // a folder that cannot be watched whole
  // Watches on directories of the folder's path, with the names looked up
  // there; an event on any other watch concerns the folder itself.
  std::unordered_map<int, std::vector<std::string>> path_watches_;
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t held_bytes_ = 0;
  std::size_t held_descriptors_ = 0;
};

}  // namespace velmar
