/*
 * Tests the one-shot pair from make_startup_channel. A sender moved to another thread either sends
 * a ServerHandle, which receive() returns, or is released, which makes receive() return empty. A
 * send to a receiver that is already gone returns false.
 */
#include "startup/startup_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace velmar {
namespace {

TEST(StartupChannel, DeliversTheHandleSentFromAnotherThread) {
  auto [sender, receiver] = make_startup_channel();
  std::thread backend([s = std::move(sender)]() mutable {
    // The delay gives receive() time to start waiting before the handle arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(s.send(ServerHandle(nullptr)));
  });
  EXPECT_TRUE(receiver.receive().has_value());
  backend.join();
}

TEST(StartupChannel, ClosesWithoutAHandleWhenTheSenderIsReleased) {
  auto [sender, receiver] = make_startup_channel();
  std::thread backend([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Releasing the sender without sending closes the channel, so the waiting receive() ends with
    // no value.
    s.release();
  });
  EXPECT_FALSE(receiver.receive().has_value());
  backend.join();
}

TEST(StartupChannel, SendingToAGoneReceiverFailsQuietly) {
  auto channel = make_startup_channel();
  StartupSender sender = std::move(channel.first);
  { StartupReceiver gone = std::move(channel.second); }
  EXPECT_FALSE(sender.send(ServerHandle(nullptr)));
}

}  // namespace
}  // namespace velmar
