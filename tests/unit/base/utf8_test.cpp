#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace velmar {
namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
};

class Utf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, Validates) { EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid); }

INSTANTIATE_TEST_SUITE_P(
    Bytes, Utf8,
    testing::Values(Utf8Case{"empty", "", true},
                    Utf8Case{"ascii_with_nul", std::string("a\0b", 3), true},
                    Utf8Case{"two_three_four_bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC", true},
                    Utf8Case{"highest_code_point", "\xF4\x8F\xBF\xBF", true},
                    Utf8Case{"latin1_byte", "caf\xE9", false},
                    Utf8Case{"lone_continuation", "\x80", false},
                    Utf8Case{"overlong_two", "\xC0\xAF", false},
                    Utf8Case{"overlong_three", "\xE0\x80\xAF", false},
                    Utf8Case{"overlong_four", "\xF0\x80\x80\xAF", false},
                    Utf8Case{"surrogate", "\xED\xA0\x80", false},
                    Utf8Case{"above_max", "\xF4\x90\x80\x80", false},
                    Utf8Case{"invalid_lead", "\xF8\x88\x80\x80\x80", false},
                    Utf8Case{"truncated_at_end", "ok\xE2\x82", false},
                    Utf8Case{"bad_third_byte", "\xE2\x82\x41", false}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return info.param.name; });

}  // namespace
}  // namespace velmar
