/*
 * Tests ConnectionLimit, which hands out permits while fewer than its cap are open and takes each
 * one back when it is destroyed. It also tests when_free, which runs a callback at once if a
 * permit is free, or once when one is given back, unless stop_waiting cancels it first.
 * connection_cap sizes the cap from a descriptor count.
 */
#include "http/connection_limit.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmar {
namespace {

TEST(ConnectionLimit, PermitsUpToTheCapAndGivesThemBackWhenTheyGo) {
  auto limit = std::make_shared<ConnectionLimit>(2);
  auto first = limit->try_acquire();
  auto second = limit->try_acquire();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(limit->try_acquire());
  EXPECT_EQ(limit->open(), 2u);
  first.reset();
  EXPECT_EQ(limit->open(), 1u);
  auto third = limit->try_acquire();
  EXPECT_TRUE(third);
  // The moved-to permit still counts as open, so open() stays at 2 after third is reset.
  ConnectionPermit moved = std::move(*third);
  third.reset();  // a moved-from permit gives nothing back
  EXPECT_EQ(limit->open(), 2u);
}

TEST(ConnectionLimit, AWaiterResumesOnceAPermitIsGivenBack) {
  auto limit = std::make_shared<ConnectionLimit>(1);
  int resumed = 0;
  limit->when_free([&] { ++resumed; });
  EXPECT_EQ(resumed, 1) << "a free permit resumes at once";

  auto held = limit->try_acquire();
  limit->when_free([&] { ++resumed; });
  EXPECT_EQ(resumed, 1) << "resumed while the cap was reached";
  held.reset();
  EXPECT_EQ(resumed, 2);
  auto again = limit->try_acquire();
  again.reset();
  EXPECT_EQ(resumed, 2) << "a waiter is resumed once";

  auto blocked = limit->try_acquire();
  limit->when_free([&] { ++resumed; });
  // The pending callback is dropped, so giving back the permit resumes nothing.
  limit->stop_waiting();
  blocked.reset();
  EXPECT_EQ(resumed, 2) << "resumed after the wait was called off";
}

TEST(ConnectionLimit, CapLeavesDescriptorsForEverythingElse) {
  // From 256 up, cap is (descriptors − 128) / 2; for example 1024 gives 448, and 2 × 448 + 128 =
  // 1024. For 100 and for 0 the cap is 8.
  const std::pair<std::size_t, std::size_t> cases[] = {{256, 64}, {1024, 448}, {524288, 262080}, {100, 8}, {0, 8}};
  for (const auto& [descriptors, cap] : cases) {
    EXPECT_EQ(connection_cap(descriptors), cap) << descriptors;
    if (descriptors >= 256) EXPECT_LE(2 * connection_cap(descriptors) + 128, descriptors);
  }
}

}  // namespace
}  // namespace velmar
