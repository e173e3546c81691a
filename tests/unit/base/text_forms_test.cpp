/*
 * Table tests for the text forms: shortest round-trip formatting of doubles, debug_quote escaping,
 * and the short and diagnostic renderings of OS and library error codes. Each case compares the
 * output with an exact expected string.
 */
#include "base/text_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>

namespace velmar {
namespace {

struct NumberCase {
  double value;
  const char* text;
};

class ShortestDouble : public testing::TestWithParam<NumberCase> {};

// Each value must print exactly as the expected text, so a change in notation or digit count
// fails.
TEST_P(ShortestDouble, MatchesTableLayout) {
  EXPECT_EQ(format_shortest_double(GetParam().value), GetParam().text);
}

// The cases pin the notation limits: 1e-5 and 0.00001024 print plainly but 9.999e-6 and 5.12e-6
// use an exponent; 1e15 and 9007199254740992.0 stay plain with a trailing ".0", while 1e16 becomes
// "1e16".
INSTANTIATE_TEST_SUITE_P(
    Vectors, ShortestDouble,
    testing::Values(NumberCase{0.0, "0.0"}, NumberCase{-0.0, "-0.0"}, NumberCase{1.0, "1.0"},
                    NumberCase{0.25, "0.25"}, NumberCase{0.1 + 0.2, "0.30000000000000004"},
                    NumberCase{2.0 / 3.0, "0.6666666666666666"}, NumberCase{0.00001024, "0.00001024"},
                    NumberCase{1e-5, "0.00001"}, NumberCase{0.00000512, "5.12e-6"},
                    NumberCase{9.999e-6, "9.999e-6"}, NumberCase{1e-7, "1e-7"},
                    NumberCase{1e15, "1000000000000000.0"},
                    NumberCase{9007199254740992.0, "9007199254740992.0"}, NumberCase{1e16, "1e16"},
                    NumberCase{123456789012345680.0, "1.2345678901234568e17"},
                    NumberCase{1.5e300, "1.5e300"}, NumberCase{-0.000001, "-1e-6"},
                    NumberCase{1048576.0, "1048576.0"}, NumberCase{123456.789, "123456.789"},
                    NumberCase{42.0, "42.0"}, NumberCase{1.5, "1.5"},
                    NumberCase{1.7976931348623157e308, "1.7976931348623157e308"},
                    NumberCase{5e-324, "5e-324"}));

TEST(DebugQuote, EscapesLikeTheConsoleForm) {
  const struct {
    std::string input;
    std::string quoted;
  } cases[] = {
      {"/home/user/Videos", R"("/home/user/Videos")"},
      {"/tmp/my \"best\" clip's", R"("/tmp/my \"best\" clip's")"},
      {"a\\b", R"("a\\b")"},
      {std::string("t\tn\nr\r0\0", 8), R"("t\tn\nr\r0\0")"},
      {"\x1b\x7f", R"("\u{1b}\u{7f}")"},
      {"zero\u200bwidth\ufeff", R"("zero\u{200b}width\u{feff}")"},
      {"nb\u00a0sp\u2028", R"("nb\u{a0}sp\u{2028}")"},
      {"Vidéos 日本 🎬", "\"Vidéos 日本 🎬\""},
      {"/t/a\xff" "b", R"("/t/a\xFFb")"},
      {"\xe2\x82" "x", R"("\xE2\x82x")"},          // truncated sequence, one part
      {"\xed\xa0\x80", R"("\xED\xA0\x80")"},       // encoded surrogate
      {"\xc0\xaf", R"("\xC0\xAF")"},               // overlong
  };
  // The expected text is streamed so that a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(debug_quote(c.input), c.quoted) << c.quoted;
}

// Known codes get a kind name and unknown ones "Uncategorized"; a non-system error code takes the
// Custom form.
TEST(OsErrors, ShortAndDiagnosticForms) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_diagnostic(98),
            R"(Os { code: 98, kind: AddrInUse, message: "Address already in use" })");
  EXPECT_EQ(os_error_kind(1), "PermissionDenied");
  EXPECT_EQ(os_error_kind(111), "ConnectionRefused");
  EXPECT_EQ(os_error_kind(5), "Uncategorized");
  EXPECT_EQ(error_diagnostic(std::error_code(99, std::system_category())),
            R"(Os { code: 99, kind: AddrNotAvailable, message: "Cannot assign requested address" })");
  // rfind with position 0 is a starts-with test: only the prefix is fixed, not the message that
  // follows.
  EXPECT_EQ(error_diagnostic(std::make_error_code(std::future_errc::broken_promise)).rfind("Custom { kind: Other, error: \"", 0), 0u);
}

}  // namespace
}  // namespace velmar
