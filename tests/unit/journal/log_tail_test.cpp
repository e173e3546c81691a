/*
 * Table-driven checks of log_tail, which keeps at most limit bytes from the end of a log and then
 * moves forward past UTF-8 continuation bytes so that the result starts on a character. Each case
 * is instantiated as its own test, named after the case's name field.
 */
#include "journal/log_tail.h"

#include <gtest/gtest.h>

#include <string>

namespace velmar {
namespace {

// One cut: the input log, the byte limit and the exact tail expected.
struct LogTailCase {
  const char* name;
  std::string log;
  std::size_t limit;
  std::string tail;
};

class LogTail : public testing::TestWithParam<LogTailCase> {};

TEST_P(LogTail, KeepsTheNewestBytesFromACharacterBoundary) {
  EXPECT_EQ(log_tail(GetParam().log, GetParam().limit), GetParam().tail);
}

// In the stray run case the last six bytes are five continuation bytes and z; only three are
// skipped, leaving two before z, so a run of bytes that form no character never empties the tail.
INSTANTIATE_TEST_SUITE_P(
    Cuts, LogTail,
    testing::Values(
        LogTailCase{"shorter_than_the_limit", "abc", 8, "abc"},
        LogTailCase{"exactly_the_limit", "abcd", 4, "abcd"},
        LogTailCase{"ascii_cut", "line 1\nline 2\n", 7, "line 2\n"},
        LogTailCase{"cut_before_a_two_byte_character", "x\xC3\xA9y", 3, "\xC3\xA9y"},
        LogTailCase{"cut_inside_a_two_byte_character", "\xC3\xA9y", 2, "y"},
        LogTailCase{"cut_after_the_first_of_three", "\xE2\x82\xAC!", 3, "!"},
        LogTailCase{"cut_after_the_second_of_three", "\xE2\x82\xAC!", 2, "!"},
        LogTailCase{"cut_inside_a_four_byte_character", "\xF0\x9F\x8E\xAC.", 4, "."},
        LogTailCase{"limit_zero", "abc", 0, ""},
        // Bytes that are no character: at most three are dropped, never the whole tail.
        LogTailCase{"a_run_of_stray_continuation_bytes", "a\x80\x80\x80\x80\x80z", 6, "\x80\x80z"}),
    [](const testing::TestParamInfo<LogTailCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velmar
