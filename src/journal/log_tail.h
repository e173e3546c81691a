#pragma once
// The part of a job's log that is kept.
#include <cstddef>
#include <string_view>

namespace velmar {

/// The newest `limit` bytes of `log`, less the continuation bytes at their
/// start when the cut falls inside a UTF-8 sequence.
std::string_view log_tail(std::string_view log, std::size_t limit);

}  // namespace velmar
