#pragma once
// A folder published under a path prefix.
#include "http/reply.h"
#include "web/static_cache.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace velmar {

class StaticMount {
 public:
  /// `folder` is relative to the working directory; `content_disposition`
  /// switches the Content-Disposition header on; `keep_files` keeps what
  /// the answers need of each file across requests until the folder changes,
  /// for a folder whose files change rarely.
  StaticMount(std::filesystem::path folder, bool content_disposition, bool keep_files = false);

  /// Answers a request whose path matched the mount; `tail` is the path
  /// after the mount prefix ("", "/", "/a/b.mp4"), as routing decoded it.
  Reply serve(const RequestHead& request, std::string_view tail) const;

 private:
  Reply answer(const RequestHead& request, std::string_view tail) const;
  /// Opens `relative` below the folder by following its path in full:
  /// symbolic links count only when their target stays inside.
  Reply open_resolving(const RequestHead& request, const std::string& relative, std::string_view name) const;
  /// The folder's canonical path, resolved again while it does not exist
  /// and whenever the folder's path names another folder than the open one.
  const std::filesystem::path* resolved_folder() const;

  std::filesystem::path folder_;
  bool content_disposition_;
  // Filled once the folder exists; each worker owns its mount, so no lock.
  mutable std::optional<std::filesystem::path> canonical_;
  mutable UniqueFd folder_fd_;  // the canonical folder, opened as a path only
  mutable dev_t folder_device_ = 0;
  mutable ino_t folder_inode_ = 0;
  mutable std::unique_ptr<StaticCache> kept_;  // with keep_files
};

/// Marks an answer of the downloads mount with its Content-Security-Policy,
/// so that a downloaded page or drawing never runs as this server's origin.
Reply sandboxed_download(Reply reply);

/// The Content-Security-Policy of a downloaded file served as `content_type`:
/// always a sandbox without scripts; media and raster images may still load
/// themselves, anything else nothing and under an origin of its own.
std::string_view download_policy(std::string_view content_type);

/// A checked mount tail: the relative path it names, or the 400 text.
struct MountPath {
  std::string relative;    ///< "a/b.mp4"; "" names the mount root
  std::string_view error;  ///< non-empty: refuse the request with this text
};

/// Percent-decodes the tail and applies the segment rules; ".." never climbs
/// above the mount root.
MountPath check_mount_path(std::string_view tail);

/// Content type for a file name by its extension, with "; charset=utf-8"
/// on the text types that carry it.
std::string_view content_type_for(std::string_view file_name);

/// Content-Disposition value: inline or attachment by type, with the
/// filename* form added for a non-ASCII name.
std::string content_disposition_value(std::string_view content_type, std::string_view file_name);

/// Strong validator from the file's identity, size and modification time.
std::string entity_tag(std::uint64_t inode, std::uint64_t size, std::int64_t mtime_sec, long mtime_nsec);

/// A byte range of a file: `length` bytes from `offset`.
struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

/// The first satisfiable range of a Range value in bytes (the unit in any
/// letter case) for a file of `size` bytes; nullopt when none is
/// satisfiable or the value does not parse.
std::optional<ByteRange> parse_range(std::string_view value, std::uint64_t size);

/// True when an If-Range value names this version of the file: its entity
/// tag compared strongly, or its Last-Modified date exactly.
bool if_range_matches(std::string_view value, std::string_view etag, std::time_t modified);

/// What a request asks of a file's bytes.
struct RangeRequest {
  enum class Kind {
    whole,          ///< no Range, a unit other than bytes, or an If-Range for another version
    part,           ///< `range` of the file (206)
    unsatisfiable,  ///< a byte range the file cannot give, or one that does not parse (416)
    unreadable,     ///< a Range value that is not header text (400)
  };
  Kind kind = Kind::whole;
  ByteRange range;
  bool operator==(const RangeRequest&) const = default;
};

/// Reads Range and If-Range for a file with these size and validators.
RangeRequest requested_range(const RequestHead& request, std::uint64_t size, std::string_view etag,
                             std::time_t modified);

/// Parses an HTTP date (IMF-fixdate, RFC 850 or asctime form).
std::optional<std::time_t> parse_http_date(std::string_view value);

/// True when the If-Match style list `list` names `etag` ("*" always does);
/// `weak` selects the weak comparison. A malformed list names nothing.
bool etag_list_matches(std::string_view list, std::string_view etag, bool weak);

enum class Precondition { pass, failed, not_modified };

/// Outcome of If-Match / If-Unmodified-Since (412) and If-None-Match /
/// If-Modified-Since (304) for a file with these validators.
Precondition evaluate_preconditions(const RequestHead& request, std::string_view etag, std::time_t modified);

}  // namespace velmar
