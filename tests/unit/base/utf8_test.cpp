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
                    Utf8Case{"bad_third_byte", "\xE2\x82\x41", false},
                    // Long ASCII runs are checked eight bytes at a time: what
                    // lies past, between or across those words counts too.
                    Utf8Case{"ascii_words_then_valid", "0123456789abcdef\xC3\xA9", true},
                    Utf8Case{"ascii_words_then_invalid", "0123456789abcdef\xC3", false},
                    Utf8Case{"invalid_in_the_last_byte_of_a_word", "0123456\xFF" "89abcdef", false},
                    Utf8Case{"invalid_in_the_first_byte_of_a_word", "01234567\x80" "abcdefgh", false},
                    Utf8Case{"sequence_across_a_word_boundary", "012345\xE2\x82\xAC" "cdefghijk", true},
                    Utf8Case{"invalid_after_a_valid_one_and_more_words",
                             "\xC3\xA9" "0123456789abcdef" "0123456789abcdef" "\xED\xA0\x80", false},
                    Utf8Case{"ascii_tail_shorter_than_a_word", "0123456789abcdefXYZ", true},
                    Utf8Case{"invalid_in_a_tail_shorter_than_a_word", "0123456789abcdefX\xC0", false}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return info.param.name; });

}  // namespace
}  // namespace velmar
