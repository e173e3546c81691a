/*
 * Tests TableFrameQueue, a queue of table snapshots bounded by their total JSON size. Each push
 * says whether the front table is already in flight on the socket. Within the bound, every table
 * is kept in order. Past the bound, waiting tables give way and the newest is kept, while an
 * in-flight front stays. A single table larger than the bound still goes out. Table sizes are set
 * through the length of each task's videoUrl.
 */
#include "web/live/table_frame_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar {
namespace {

/// A table of one task whose JSON is about `bytes` long, told apart by `tag`.
TableFrameQueue::Frame table(const std::string& tag, std::size_t bytes = 100) {
  VelmarTask task;
  // Pads videoUrl with bytes − 120 'x's, so for example 10,000 gives 9,880. No padding is added
  // for 120 or less, because the subtraction would wrap.
  task.videoUrl = tag + std::string(bytes > 120 ? bytes - 120 : 0, 'x');
  return std::make_shared<const TableSnapshot>(TaskEntries{std::make_shared<const TaskEntry>("1", task)});
}

// Takes the queue by value so that draining it leaves the caller's queue intact; the first four
// characters of videoUrl are the tag.
std::vector<std::string> tags(TableFrameQueue queue) {
  std::vector<std::string> out;
  for (; !queue.empty(); queue.pop_front()) out.push_back(queue.front()->find("1")->videoUrl.substr(0, 4));
  return out;
}

TEST(TableFrameQueue, APageThatKeepsUpGetsEveryTableInOrder) {
  TableFrameQueue queue(1 << 20);
  std::vector<std::string> expected;
  for (int i = 0; i < 2000; ++i) {
    // Three digits from 1000 + i, so i = 5 gives "t005". Tags repeat after i = 999, since i = 1000
    // also gives "t000", but order is still checked.
    const std::string tag = "t" + std::to_string(1000 + i).substr(1);
    // Nothing is in flight before the first push.
    queue.push(table(tag), /*front_in_flight=*/i > 0);
    expected.push_back(tag);
  }
  EXPECT_EQ(tags(queue), expected) << "2,000 small tables fit in the bound";
}

TEST(TableFrameQueue, PastTheBoundWaitingTablesGiveWayButTheOneInFlightStays) {
  // The bound is set to hold exactly five of these tables.
  const auto size = table("t000", 10'000)->json_size();
  TableFrameQueue queue(5 * size);
  queue.push(table("t000", 10'000), false);  // handed to the socket
  for (int i = 1; i < 5; ++i) queue.push(table("t00" + std::to_string(i), 10'000), true);
  EXPECT_EQ(tags(queue), (std::vector<std::string>{"t000", "t001", "t002", "t003", "t004"}));
  // The sixth table passes the bound, so the four waiting tables are dropped. In-flight t000 stays
  // and t005 joins it, leaving two tables' bytes.
  queue.push(table("t005", 10'000), true);
  EXPECT_EQ(tags(queue), (std::vector<std::string>{"t000", "t005"}));
  EXPECT_EQ(queue.bytes(), 2 * size);
}

TEST(TableFrameQueue, APageThatNeverReadsPinsNoMoreThanTheBound) {
  const std::size_t bound = 1 << 20;
  TableFrameQueue queue(bound);
  std::size_t most = 0;
  // Two alternating shared snapshots; each push after the bound must give way without growing the
  // queue.
  const std::vector<TableFrameQueue::Frame> tables{table("t0xx", 30'000), table("t1xx", 30'000)};
  for (int i = 0; i < 100'000; ++i) {
    queue.push(tables[i % 2], /*front_in_flight=*/true);
    most = std::max(most, queue.bytes());
  }
  // At most one table beyond the bound is ever held.
  EXPECT_LE(most, bound + tables[0]->json_size()) << "one table past the bound at most";
  EXPECT_EQ(tags(queue).back(), "t1xx") << "the newest table is kept";
}

TEST(TableFrameQueue, ATableLargerThanTheBoundStillGoesOut) {
  TableFrameQueue queue(1'000);
  // Each table is about five times the bound.
  queue.push(table("big1", 5'000), false);
  queue.push(table("big2", 5'000), true);
  queue.push(table("big3", 5'000), true);
  // big2 gave way to big3, while big1 stayed because it is in flight.
  EXPECT_EQ(tags(queue), (std::vector<std::string>{"big1", "big3"}));
  // Stands for big1's write finishing, which leaves big3 waiting with nothing in flight.
  queue.pop_front();
  queue.push(table("big4", 5'000), false);  // nothing in flight: the waiting one gives way too
  EXPECT_EQ(tags(queue), (std::vector<std::string>{"big4"}));
}

}  // namespace
}  // namespace velmar
