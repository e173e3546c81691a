#pragma once
// Whether a file's bytes are in memory already, so that sending them cannot
// make the caller wait on the disk.
#include <cstdint>

namespace velmar {

/// True when every page of the range is in the page cache. False when any
/// is not, or when the kernel cannot tell (before Linux 6.5).
bool cached_in_full(int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace velmar
