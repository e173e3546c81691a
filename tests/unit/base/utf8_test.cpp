/*
 * Table tests for the UTF-8 helpers: is_valid_utf8 accepting or rejecting byte strings, valid_utf8
 * replacing bad sequences with U+FFFD, and utf8_head and utf8_tail cutting text to a byte budget
 * without splitting a character. Each suite passes a lambda that uses the case's name as the test
 * name, so a failure names its case.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace velmar {
namespace {

struct Utf8Case {
  const char* name;
  // A std::string, so that cases built with an explicit length keep their embedded NUL.
  std::string bytes;
  bool valid;
};

class Utf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, Validates) { EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid); }

// Valid cases span one- to four-byte sequences and the highest code point; the invalid ones each
// break a single rule: a stray byte, an overlong form, a surrogate, a value above the maximum, a
// bad lead byte, or a sequence truncated or broken partway.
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

struct RepairCase {
  const char* name;
  std::string bytes;
  std::string repaired;
};

// The repaired text must equal the expected string byte for byte, replacement characters included.
class ValidUtf8 : public testing::TestWithParam<RepairCase> {};

TEST_P(ValidUtf8, ReplacesEachInvalidSequenceOnce) { EXPECT_EQ(valid_utf8(GetParam().bytes), GetParam().repaired); }

// The expected outputs differ by kind: a cut-off sequence becomes one replacement, while each lone
// continuation byte and each byte of an encoded surrogate becomes its own.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ValidUtf8,
    testing::Values(RepairCase{"valid_unchanged", "a\xC3\xA9\xF0\x9F\x8E\xAC", "a\xC3\xA9\xF0\x9F\x8E\xAC"},
                    RepairCase{"nul_kept", std::string("a\0b", 3), std::string("a\0b", 3)},
                    RepairCase{"latin1_byte", "caf\xE9!", "caf\uFFFD!"},
                    // A cut-off sequence is one replacement, not one per byte.
                    RepairCase{"truncated_sequence", "\xE2\x82" "x", "\uFFFDx"},
                    RepairCase{"two_lone_continuations", "\x80\x80", "\uFFFD\uFFFD"},
                    RepairCase{"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"}),
    [](const testing::TestParamInfo<RepairCase>& info) { return info.param.name; });

// head is the longest prefix of at most max bytes that ends on a character boundary; tail is the
// longest such suffix.
struct CutCase {
  const char* name;
  std::string text;
  std::size_t max;
  std::string head;
  std::string tail;
};

class Utf8Cut : public testing::TestWithParam<CutCase> {};

// Both ends are checked against the same budget in every case.
TEST_P(Utf8Cut, NeverSplitsACharacter) {
  EXPECT_EQ(utf8_head(GetParam().text, GetParam().max), GetParam().head);
  EXPECT_EQ(utf8_tail(GetParam().text, GetParam().max), GetParam().tail);
}

// inside_a_character, max 4: the text is 2 + 3 + 2 bytes, and adding the middle character to
// either end would make 5 bytes, so head and tail keep one two-byte character each; with max 5
// both fit exactly. nothing_fits has four bytes that form one character, so a budget of 3 leaves
// both ends empty.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Cut,
    testing::Values(CutCase{"short_enough", "abc", 3, "abc", "abc"},
                    CutCase{"ascii", "abcdef", 4, "abcd", "cdef"},
                    // "é€" is 2 + 3 bytes; "€é" is 3 + 2.
                    CutCase{"inside_a_character", "\xC3\xA9\xE2\x82\xAC\xC3\xA9", 4, "\xC3\xA9", "\xC3\xA9"},
                    CutCase{"on_a_boundary", "\xC3\xA9\xE2\x82\xAC\xC3\xA9", 5, "\xC3\xA9\xE2\x82\xAC",
                            "\xE2\x82\xAC\xC3\xA9"},
                    CutCase{"nothing_fits", "\xF0\x9F\x8E\xAC", 3, "", ""},
                    CutCase{"zero", "abc", 0, "", ""}),
    [](const testing::TestParamInfo<CutCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velmar
