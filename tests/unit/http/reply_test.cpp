/*
 * Checks that http_date writes IMF-fixdate in English whatever LC_TIME is set to. Also checks that
 * replies take their Content-Length from the body and get a Content-Type only from text_reply.
 */
#include "http/reply.h"

#include <gtest/gtest.h>

#include <clocale>

namespace velmar {
namespace {

TEST(HttpDate, ImfFixdateWhateverTheLocale) {
  std::setlocale(LC_TIME, "de_DE.UTF-8");  // may not exist; the C locale then stays
  EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // Sets LC_TIME back to C so that later tests do not run in the German locale.
  std::setlocale(LC_TIME, "C");
}

TEST(MakeReply, SizesTheBodyAndSetsOnlyTheGivenContentType) {
  const Reply empty = make_reply(http::status::not_found);
  EXPECT_EQ(empty.head[http::field::content_length], "0");
  EXPECT_EQ(empty.head.count(http::field::content_type), 0u);
  const Reply text = text_reply(http::status::bad_request, "Content type error");
  // "Content type error" is 18 bytes.
  EXPECT_EQ(text.head[http::field::content_length], "18");
  EXPECT_EQ(text.head[http::field::content_type], "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace velmar
