#pragma once
// Text forms of a moment given in milliseconds since the epoch (UTC).
#include <cstdint>
#include <string>

namespace velmar {

/// ISO 8601 with milliseconds: "2026-12-17T10:04:05.123Z".
std::string iso_utc_millis(std::int64_t ms);

/// The basic form to the second, for file names: "20261217T100405Z".
std::string compact_utc_seconds(std::int64_t ms);

}  // namespace velmar
