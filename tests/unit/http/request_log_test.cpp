/*
 * Checks the access-log line: the address, the quoted request line, status, size, the quoted
 * referrer and user agent (an empty one shown as "-") and the seconds with six decimals, so
 * 0.0012346 gives 0.001235. Also checks that messages are discarded unless a sink is installed.
 */
#include "http/request_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar {
namespace {

TEST(RequestLog, RecordFormat) {
  EXPECT_EQ(format_log_record({"127.0.0.1", "GET /static/index.html?x=1 HTTP/1.1", 200, 1234,
                               "http://127.0.0.1:49333/", "Mozilla/5.0", 0.0012346}),
            "127.0.0.1 \"GET /static/index.html?x=1 HTTP/1.1\" 200 1234 \"http://127.0.0.1:49333/\" "
            "\"Mozilla/5.0\" 0.001235");
  EXPECT_EQ(format_log_record({"127.0.0.1", "POST /download HTTP/1.1", 400, 0, "", "", 2.5}),
            "127.0.0.1 \"POST /download HTTP/1.1\" 400 0 \"-\" \"-\" 2.500000");
}

TEST(RequestLog, DiscardedUnlessASinkIsInstalled) {
  std::vector<std::string> seen;
  log_info("before");
  EXPECT_FALSE(log_enabled());
  set_log_sink([&](std::string_view r) { seen.emplace_back(r); });
  EXPECT_TRUE(log_enabled());
  log_info("during");
  // An empty sink removes the installed one, so "after" is dropped just like "before".
  set_log_sink({});
  log_info("after");
  EXPECT_EQ(seen, std::vector<std::string>{"during"});
}

}  // namespace
}  // namespace velmar
