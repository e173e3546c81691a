/*
 * Asks the kernel, through the raw cachestat system call, how many pages of a file's byte range
 * are resident in the page cache. The range is first widened to whole pages. Any failure of the
 * call counts as not cached.
 */
#include "http/page_cache.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

// cachestat(2), from Linux 6.5; Debian 12's headers predate it.
#ifndef SYS_cachestat
#define SYS_cachestat 451
#endif

namespace velmar {
namespace {

// Passed to the kernel by pointer, so the field order and widths must match its cachestat range
// layout.
struct CachestatRange {
  std::uint64_t off;
  std::uint64_t len;
};

// Filled in by the kernel; only nr_cache is read here.
struct Cachestat {
  std::uint64_t nr_cache;
  std::uint64_t nr_dirty;
  std::uint64_t nr_writeback;
  std::uint64_t nr_evicted;
  std::uint64_t nr_recently_evicted;
};

}  // namespace

bool cached_in_full(int fd, std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return true;
  static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t first = offset / page;
  // With 4096-byte pages, offset 5000 and length 4000 cover bytes 5000..8999, so first = 1 and
  // last = 2. The range becomes 4096 bytes starting at 4096 ... that is, two pages, and both must
  // be cached.
  const std::uint64_t last = (offset + length - 1) / page;
  CachestatRange range{first * page, (last - first + 1) * page};
  Cachestat stat{};
  // A kernel without the call fails here, as does a bad descriptor; both give false rather than an
  // error.
  if (::syscall(SYS_cachestat, fd, &range, &stat, 0) != 0) return false;
  return stat.nr_cache >= last - first + 1;
}

}  // namespace velmar
