/*
 * Checks the field-syntax helpers byte by byte. Visible ASCII allows tab but refuses DEL, other
 * control bytes and bytes above 0x7F. A token must be non-empty and made only of tchars.
 * take_token takes a leading token off the view, and trim_ows strips only spaces and tabs.
 */
#include "http/field_syntax.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

TEST(VisibleAscii, TabAllowedControlAndHighBytesNot) {
  EXPECT_TRUE(is_visible_ascii("bytes=0-1,\t2-3 ~"));
  EXPECT_FALSE(is_visible_ascii("bytes=0-1\x7F"));
  EXPECT_FALSE(is_visible_ascii("bytes=0-1\x01"));
  EXPECT_FALSE(is_visible_ascii("bytes=0-\xC3\xA9"));
}

TEST(Token, EveryTcharAndNothingElse) {
  EXPECT_TRUE(is_token("POST"));
  EXPECT_TRUE(is_token("!#$%&'*+-.^_`|~09azAZ"));
  for (std::string_view bad : {"", "PO ST", "a/b", "a;b", "\"x\"", "a=b", "caf\xC3\xA9", "a\tb", "(x)"})
    EXPECT_FALSE(is_token(bad)) << bad;
}

TEST(Token, TakeTokenStopsAtTheFirstOtherByte) {
  std::string_view text = "application/json; charset=utf-8";
  EXPECT_EQ(take_token(text), "application");
  EXPECT_EQ(text, "/json; charset=utf-8");
  // A view that starts with a non-tchar gives an empty token and is not advanced, so a loop over
  // take_token must stop on an empty result.
  EXPECT_EQ(take_token(text), "");
  EXPECT_EQ(text, "/json; charset=utf-8");
}

TEST(TrimOws, OnlySpacesAndTabsAreOptionalWhiteSpace) {
  EXPECT_EQ(trim_ows(" \t gzip \t"), "gzip");
  EXPECT_EQ(trim_ows("\r\ngzip\n"), "\r\ngzip\n");
  EXPECT_EQ(trim_ows("   "), "");
  EXPECT_EQ(trim_ows("a b"), "a b");
}

}  // namespace
}  // namespace velmar
