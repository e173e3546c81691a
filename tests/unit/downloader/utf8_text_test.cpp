/*
 * Tests valid_utf8, which replaces invalid byte sequences, and utf8_head and utf8_tail, which keep
 * at most max bytes from the start or the end without cutting a character in half. Each case's
 * name becomes the name of its generated test.
 */
#include "downloader/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace velmar {
namespace {

struct RepairCase {
  const char* name;
  // Raw input, which may hold invalid sequences or a NUL; the std::string constructor with an
  // explicit length keeps the NUL.
  std::string bytes;
  std::string repaired;
};

class ValidUtf8 : public testing::TestWithParam<RepairCase> {};

// The cut-off three-byte case gives one replacement, while the surrogate case, also three bytes,
// gives three.
TEST_P(ValidUtf8, ReplacesEachInvalidSequenceOnce) { EXPECT_EQ(valid_utf8(GetParam().bytes), GetParam().repaired); }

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

struct CutCase {
  const char* name;
  std::string text;
  // Limit in bytes, not characters.
  std::size_t max;
  std::string head;
  std::string tail;
};

class Utf8Cut : public testing::TestWithParam<CutCase> {};

// With max 4, the head keeps only the first 2-byte character because adding the 3-byte one would
// make 5 bytes; a 4-byte character under max 3 gives "" at both ends.
TEST_P(Utf8Cut, NeverSplitsACharacter) {
  EXPECT_EQ(utf8_head(GetParam().text, GetParam().max), GetParam().head);
  EXPECT_EQ(utf8_tail(GetParam().text, GetParam().max), GetParam().tail);
}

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
