#include "web/static_cache.h"

#include "http/request_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <deque>

namespace velmar {
namespace {

// Smaller files are kept as bytes and leave with the head in one write;
// larger ones as an open descriptor that sendfile reads from.
constexpr std::uint64_t kInMemoryBelow = 64 * 1024;
// Bounds for one worker's mount: the page is some dozen small files.
constexpr std::size_t kMaxEntries = 1024;
constexpr std::uint64_t kMaxHeldBytes = 32 * 1024 * 1024;
constexpr std::size_t kMaxHeldDescriptors = 64;
constexpr std::size_t kMaxFolders = 256;
constexpr int kMaxLinks = 40;  // as the kernel's own limit

// On the folder's path only the entries looked up matter, and the
// directory itself going away.
constexpr std::uint32_t kPathMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;
// In the folder and below it, anything that changes a name, an attribute
// or a byte.
constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                      IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;
// A file may also be changed through a name outside the folder (a hard link).
constexpr std::uint32_t kFileMask = IN_MODIFY | IN_ATTRIB | IN_MASK_ADD;

// Events that concern a watched directory itself rather than a name in it.
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT | IN_Q_OVERFLOW;

std::string join(const std::string& directory, std::string_view name) {
  return directory == "/" ? "/" + std::string(name) : directory + "/" + std::string(name);
}

// Pushes the names of `path` in front of those still to resolve.
void push_names(std::deque<std::string>& rest, std::string_view path) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view name = path.substr(start, slash - start);
    if (!name.empty() && name != ".") names.emplace_back(name);
    start = slash + 1;
  }
  rest.insert(rest.begin(), names.begin(), names.end());
}

// Filesystems whose files may change without the kernel here knowing:
// shared over a network, or served by a process in user space.
bool changes_are_seen(const struct statfs& fs) {
  switch (static_cast<unsigned long>(fs.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case V9FS_MAGIC:
    case CEPH_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case CODA_SUPER_MAGIC:
    case 0x01161970:  // GFS2
    case 0x7461636f:  // OCFS2
    case 0x0BD00BD0:  // Lustre
      return false;
    default:
      return true;
  }
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

std::vector<NameLookup> path_lookups(const std::filesystem::path& path) {
  std::vector<NameLookup> out;
  std::deque<std::string> rest;
  std::string directory = path.is_absolute() ? "/" : ".";
  push_names(rest, path.native());
  int links = 0;
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    if (name == "..") {
      directory = join(directory, name);
      continue;
    }
    out.push_back({directory, name});
    std::string next = join(directory, name);
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) break;
    if (!S_ISLNK(st.st_mode)) {
      directory = std::move(next);
      continue;
    }
    if (++links > kMaxLinks) break;
    std::array<char, 4096> target{};
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) break;
    const std::string_view link(target.data(), static_cast<std::size_t>(n));
    if (link.starts_with('/')) directory = "/";
    push_names(rest, link);
  }
  return out;
}

FileStamp file_stamp(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

StaticCache::StaticCache() = default;
StaticCache::~StaticCache() = default;

void StaticCache::check() {
  if (!watching()) return;  // nothing is kept without watches
  if (changed()) drop();
}

bool StaticCache::changed() {
  std::array<pollfd, 2> polled{{{inotify_.get(), POLLIN, 0}, {mounts_.get(), POLLPRI, 0}}};
  int ready;
  do {
    ready = ::poll(polled.data(), polled.size(), 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return true;  // cannot tell
  if (ready == 0) return false;
  if (polled[1].revents != 0) return true;  // a mount came or went
  if (polled[0].revents & ~POLLIN) return true;

  // Events on the folder's path about other names are read and let go.
  alignas(inotify_event) std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t n = ::read(inotify_.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno != EAGAIN;
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      auto path = path_watches_.find(event->wd);
      if (path == path_watches_.end() || (event->mask & kSelfEvents) || event->len == 0) return true;
      const std::string_view name(event->name);  // NUL-padded to len
      for (const auto& looked_up : path->second)
        if (looked_up == name) return true;
    }
  }
}

void StaticCache::drop() {
  entries_.clear();
  held_bytes_ = 0;
  held_descriptors_ = 0;
  path_watches_.clear();
  folder_watched_ = false;
  inotify_.reset();  // and every watch with it
}

const StaticCache::Entry* StaticCache::find(const std::string& relative, int folder_fd) {
  if (entries_.empty()) return nullptr;
  auto it = entries_.find(relative);
  if (it == entries_.end()) return nullptr;
  // Links below the folder are followed, as the file was opened.
  struct stat st {};
  if (::fstatat(folder_fd, relative.c_str(), &st, 0) == 0 && file_stamp(st) == it->second.stamp) return &it->second;
  forget(it);
  return nullptr;
}

void StaticCache::forget(std::unordered_map<std::string, Entry>::iterator entry) {
  if (const auto& body = entry->second.body) {
    if (body->fd) --held_descriptors_;
    else held_bytes_ -= body->bytes.size();
  }
  entries_.erase(entry);
}

void StaticCache::watch_path(const std::filesystem::path& folder) {
  if (disabled_ || watching()) return;
  if (!mounts_) {
    mounts_.reset(::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC));
    if (!mounts_) {
      disabled_ = true;
      log_info("error: /proc/self/mounts cannot be read; the page's files are opened for every request");
      return;
    }
  }
  inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!watching()) return;  // out of instances: try again on the next miss
  for (const NameLookup& lookup : path_lookups(folder)) {
    const int wd = ::inotify_add_watch(inotify_.get(), lookup.directory.c_str(), kPathMask);
    if (wd < 0) return drop();
    path_watches_[wd].push_back(lookup.name);
  }
}

bool StaticCache::watch_folder(int folder_fd) {
  if (!watching()) return false;
  if (folder_watched_) return true;
  // Each folder is watched before it is listed, so one made meanwhile is
  // either listed or reported.
  std::deque<UniqueFd> pending;
  pending.emplace_back(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::size_t folders = 0;
  while (!pending.empty()) {
    UniqueFd folder = std::move(pending.front());
    pending.pop_front();
    struct statfs fs {};
    if (!folder || ::fstatfs(folder.get(), &fs) != 0) {
      drop();
      return false;
    }
    if (++folders > kMaxFolders || !changes_are_seen(fs)) {
      drop();
      disabled_ = true;
      log_info("error: the page's folder cannot be watched whole; its files are opened for every request");
      return false;
    }
    if (::inotify_add_watch(inotify_.get(), descriptor_path(folder.get()).c_str(), kFolderMask) < 0) {
      drop();
      return false;
    }
    // Close-on-exec from the start: a job may start its child meanwhile.
    DIR* listing = ::fdopendir(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!listing) {
      drop();
      return false;
    }
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      bool is_folder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        is_folder = ::fstatat(folder.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (!is_folder) continue;
      UniqueFd below(::openat(folder.get(), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // One that went away meanwhile has been reported.
      if (below) pending.push_back(std::move(below));
    }
    ::closedir(listing);
  }
  folder_watched_ = true;
  return true;
}

bool StaticCache::watch_file(int fd) {
  if (!watching() || !folder_watched_) return false;
  if (::inotify_add_watch(inotify_.get(), descriptor_path(fd).c_str(), kFileMask) >= 0) return true;
  drop();
  return false;
}

const StaticCache::Entry* StaticCache::keep(const std::string& relative, FileFacts facts, const struct stat& st,
                                            UniqueFd& fd) {
  if (!watching() || !folder_watched_ || entries_.size() >= kMaxEntries) return nullptr;
  std::shared_ptr<HeldFile> body;
  if (facts.size >= kInMemoryBelow) {
    if (held_descriptors_ >= kMaxHeldDescriptors) return nullptr;
    body = std::make_shared<HeldFile>();
    body->fd = std::move(fd);
    ++held_descriptors_;
  } else if (facts.size > 0) {
    if (held_bytes_ + facts.size > kMaxHeldBytes) return nullptr;
    std::string bytes(facts.size, '\0');
    // Only what the page cache holds: the worker must not wait on the disk.
    // A file not cached yet is read for this answer as usual, kept next time.
    iovec piece{bytes.data(), bytes.size()};
    ssize_t got;
    do {
      got = ::preadv2(fd.get(), &piece, 1, 0, RWF_NOWAIT);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(bytes.size())) return nullptr;
    body = std::make_shared<HeldFile>();
    body->bytes = std::move(bytes);
    held_bytes_ += facts.size;
  }
  auto [it, added] = entries_.insert_or_assign(relative, Entry{std::move(facts), std::move(body), file_stamp(st)});
  return &it->second;
}

}  // namespace velmar
