/*
 * Checks both text forms of a millisecond count since the Unix epoch: iso_utc_millis gives the
 * date and time to the millisecond, and compact_utc_seconds gives them without separators to whole
 * seconds.
 */
#include "journal/utc_time.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmar {
namespace {

TEST(UtcTime, FormsOfAMoment) {
  struct Case {
    std::int64_t ms;
    const char* iso;
    const char* compact;
  };
  // -1 ms lands at 999 ms of the previous second, so the division must round down and not toward
  // zero, and the largest int64 is clamped to the last moment a four-digit year can show.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z", "19700101T000000Z"},
      {1797502245123, "2026-12-17T10:10:45.123Z", "20261217T101045Z"},
      {1797502245007, "2026-12-17T10:10:45.007Z", "20261217T101045Z"},
      {951782399999, "2000-02-28T23:59:59.999Z", "20000228T235959Z"},
      {951782400000, "2000-02-29T00:00:00.000Z", "20000229T000000Z"},  // leap day
      {-1, "1969-12-31T23:59:59.999Z", "19691231T235959Z"},             // floors, not truncates
      {std::numeric_limits<std::int64_t>::max(), "9999-12-31T23:59:59.999Z", "99991231T235959Z"},
  };
  // Each case checks both forms, and the compact form drops the milliseconds without rounding, as
  // the 123 and 007 cases show.
  for (const auto& c : cases) {
    EXPECT_EQ(iso_utc_millis(c.ms), c.iso) << c.ms;
    EXPECT_EQ(compact_utc_seconds(c.ms), c.compact) << c.ms;
  }
}

}  // namespace
}  // namespace velmar
