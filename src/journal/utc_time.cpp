/*
 * Formats a millisecond timestamp as UTC text by clamping it to four-digit years, splitting it
 * into calendar fields with C++20 chrono and printing them with snprintf.
 */
#include "journal/utc_time.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace velmar {
namespace {

struct UtcParts {
  int year;
  unsigned month, day, hour, minute, second, millis;
};

// Years 0000 to 9999, the range the four-digit forms can spell; a stored
// value outside it (an edited file) is clamped rather than overflowing.
constexpr std::int64_t kFirstMs = -62167219200000;
constexpr std::int64_t kLastMs = 253402300799999;

UtcParts split(std::int64_t ms) {
  using namespace std::chrono;
  ms = std::clamp(ms, kFirstMs, kLastMs);
  const sys_time<milliseconds> moment{milliseconds{ms}};
  // floor, not truncation, puts a moment before the epoch on the previous day with a non-negative
  // time of day: -1 ms gives 1969-12-31 23:59:59.999.
  const auto day = floor<days>(moment);
  const year_month_day date{day};
  // On a millisecond duration, hh_mm_ss gives subseconds in milliseconds, 0 to 999, which fills
  // the three-digit field.
  const hh_mm_ss time{moment - day};
  return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
          static_cast<unsigned>(date.day()), static_cast<unsigned>(time.hours().count()),
          static_cast<unsigned>(time.minutes().count()), static_cast<unsigned>(time.seconds().count()),
          static_cast<unsigned>(time.subseconds().count())};
}

}  // namespace

std::string iso_utc_millis(std::int64_t ms) {
  const auto p = split(ms);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u.%03uZ", p.year, p.month, p.day,
                p.hour, p.minute, p.second, p.millis);
  return text;
}

std::string compact_utc_seconds(std::int64_t ms) {
  const auto p = split(ms);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02u%02u%02uZ", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return text;
}

}  // namespace velmar
