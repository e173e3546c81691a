#include "actor/runtime.h"

#include "support/runtime_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velmar {
namespace {

using namespace testing_support;

// Posts are run in the order they were made, wherever they come from: a post
// made by a running handler is not held back behind posts that other threads
// make after it. The broker's ordering (a subscription queued before an
// issue is handled first) rests on this.
TEST(Runtime, RunsPostsInTheOrderTheyWereMadeAcrossThreads) {
  for (int round = 0; round < 20; ++round) {
    RuntimeThread rt;
    std::vector<char> order;  // touched on the runtime's thread only
    std::promise<void> inner_posted, outer_posted;
    rt.handle().post([&] {
      rt.handle().post([&] { order.push_back('A'); });
      inner_posted.set_value();
      outer_posted.get_future().wait();  // B is queued while this handler still runs
    });
    inner_posted.get_future().wait();
    rt.handle().post([&] { order.push_back('B'); });
    outer_posted.set_value();
    rt.run_sync([] {});
    ASSERT_EQ(order, (std::vector<char>{'A', 'B'})) << "round " << round;
  }
}

TEST(Runtime, AHandlerThatThrowsIsReportedAndTheLoopGoesOn) {
  Runtime runtime;
  std::vector<int> ran;
  boost::asio::post(runtime.context(), [&] { ran.push_back(1); });
  boost::asio::post(runtime.context(), [] { throw std::runtime_error("broken"); });
  boost::asio::post(runtime.context(), [&] { ran.push_back(2); });
  testing::internal::CaptureStderr();
  runtime.run("the test loop");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "velmar: the test loop failed to handle an event and goes on: broken\n");
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(RuntimeHandle, DropsWorkOnceTheRuntimeIsGoneAndKnowsItsThread) {
  RuntimeHandle handle;
  {
    RuntimeThread rt;
    handle = rt.handle();
    EXPECT_TRUE(handle.alive());
    EXPECT_FALSE(handle.running_here());
    bool here = false;
    rt.run_sync([&] { here = handle.running_here(); });
    EXPECT_TRUE(here);
  }
  EXPECT_FALSE(handle.alive());
  EXPECT_FALSE(handle.post([] { ADD_FAILURE() << "ran on a runtime that is gone"; }));
}

}  // namespace
}  // namespace velmar
