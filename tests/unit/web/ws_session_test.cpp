/*
 * Tests that queue_table_frame appends table frames in order while the queue keeps up. While a
 * write is in flight, it keeps the frame being written and lets each newer table replace the one
 * waiting behind it.
 */
#include "web/ws_session.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

std::shared_ptr<const std::string> frame(const char* text) { return std::make_shared<const std::string>(text); }

// Copies each frame's text out so a queue can be compared against a plain string vector.
std::vector<std::string> texts(const std::deque<std::shared_ptr<const std::string>>& queue) {
  std::vector<std::string> out;
  for (const auto& f : queue) out.push_back(*f);
  return out;
}

TEST(QueueTableFrame, APageThatKeepsUpGetsEveryTableInOrder) {
  std::deque<std::shared_ptr<const std::string>> queue;
  queue_table_frame(queue, /*writing=*/false, frame("t1"));
  EXPECT_EQ(texts(queue), std::vector<std::string>{"t1"});
  // With t1 in flight and nothing waiting, t2 is appended and nothing is replaced.
  queue_table_frame(queue, /*writing=*/true, frame("t2"));
  EXPECT_EQ(texts(queue), (std::vector<std::string>{"t1", "t2"}));
}

TEST(QueueTableFrame, WaitingTablesAreSupersededButTheOneInFlightStays) {
  std::deque<std::shared_ptr<const std::string>> queue;
  queue_table_frame(queue, false, frame("t1"));
  // Each frame from t2 to t1000 replaces the one waiting behind t1, so only t1000 is left waiting.
  for (int i = 2; i <= 1000; ++i) queue_table_frame(queue, /*writing=*/true, frame(("t" + std::to_string(i)).c_str()));
  EXPECT_EQ(texts(queue), (std::vector<std::string>{"t1", "t1000"}));
}

}  // namespace
}  // namespace velmar
