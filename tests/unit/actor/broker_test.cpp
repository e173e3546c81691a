/*
 * Tests for Address and Broker delivery between RuntimeThread runtimes. An Address posts messages
 * to its actor on a runtime without keeping the actor alive. A Broker on its own runtime fans each
 * issued message out to the subscribed addresses of that message's type. The tests check that one
 * sender's order is kept, that sends to a gone actor or runtime are dropped, and that send_all and
 * issue_all batches arrive as one delivery. A no-op rt.run_sync([] {}) serves as a barrier: posts
 * run in the order they were made, so it returns only after all earlier posts have run.
 */
#include "actor/broker.h"

#include "support/runtime_thread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar {
namespace {

using namespace testing_support;

// 1000 sends from one thread must come back as 0..999 in that exact order, not merely all present.
TEST(Address, KeepsOneSendersOrderAndDropsOnceTheActorIsGone) {
  RuntimeThread rt;
  auto actor = std::make_shared<Recorder<int>>();
  Address<int> address(rt.handle(), actor);
  for (int i = 0; i < 1000; ++i) address.send(i);
  auto got = actor->wait_for(1000);
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[i], i);
  rt.run_sync([] {});  // the last delivery has let go of the actor

  // The weak_ptr watches whether anything still holds the actor once the test's own reference is
  // gone; if the address held it strongly, the check at the end would fail.
  std::weak_ptr<Recorder<int>> weak = actor;
  actor.reset();
  // alive() turns false as soon as the last strong reference goes, before any further post.
  EXPECT_FALSE(address.alive());
  address.send(5);  // must not crash or resurrect anything
  // Barrier: anything that send(5) might have queued has run before expiry is checked.
  rt.run_sync([] {});
  EXPECT_TRUE(weak.expired());
}

TEST(Address, SendingToAStoppedRuntimeIsDropped) {
  auto actor = std::make_shared<Recorder<int>>();
  // Default-constructed so that it can outlive the runtime assigned to it inside the block.
  Address<int> address;
  {
    RuntimeThread rt;
    address = Address<int>(rt.handle(), actor);
  }
  address.send(1);
  EXPECT_FALSE(address.alive());
  // wait_for(0) returning empty shows that send(1) delivered nothing.
  EXPECT_TRUE(actor->wait_for(0).empty());
}

// The test thread is neither backend nor worker, and subscribe is not awaited; the first issue
// must still reach the subscriber, because the subscription was posted to the backend first.
TEST(Broker, SubscribeThenIssueFromOneThreadSeesItsOwnIssue) {
  RuntimeThread backend, worker;
  auto broker = std::make_shared<Broker>(backend.handle());
  auto subscriber = std::make_shared<Recorder<std::string>>();
  broker->subscribe(Address<std::string>(worker.handle(), subscriber));
  broker->issue(std::string("first"));
  broker->issue(std::string("second"));
  auto got = subscriber->wait_for(2);
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));
}

TEST(Broker, OnItsOwnRuntimeASubscriptionTakesEffectAtOnce) {
  // As the registry does when it starts: subscribe, and anything issued
  // after that, from anywhere, reaches it.
  RuntimeThread backend;
  auto broker = std::make_shared<Broker>(backend.handle());
  auto subscriber = std::make_shared<Recorder<std::string>>();
  // Both calls run on the backend's own thread, with no barrier between subscribing and issuing.
  backend.run_sync([&] {
    broker->subscribe(Address<std::string>(backend.handle(), subscriber));
    broker->issue(std::string("issued on the same runtime"));
  });
  EXPECT_EQ(subscriber->wait_for(1), std::vector<std::string>{"issued on the same runtime"});
}

TEST(Broker, DeliversByTypeAndDropsSubscribersThatAreGone) {
  RuntimeThread backend;
  auto broker = std::make_shared<Broker>(backend.handle());
  auto strings = std::make_shared<Recorder<std::string>>();
  auto ints = std::make_shared<Recorder<int>>();
  auto gone = std::make_shared<Recorder<int>>();
  broker->subscribe(Address<std::string>(backend.handle(), strings));
  broker->subscribe(Address<int>(backend.handle(), gone));
  broker->subscribe(Address<int>(backend.handle(), ints));
  // Barrier: all three subscriptions are on the broker before gone's actor is dropped, so the
  // broker holds one dead address.
  backend.run_sync([] {});
  gone.reset();
  // Each recorder sees only its own message type, and the dead int subscriber must not stop
  // delivery to ints.
  broker->issue(7);
  broker->issue(std::string("s"));
  EXPECT_EQ(ints->wait_for(1), std::vector<int>{7});
  EXPECT_EQ(strings->wait_for(1), std::vector<std::string>{"s"});
}

/// Records each delivery as it came: one message, or several together.
class DeliveryRecorder : public Recorder<std::vector<int>>, public Receiver<int> {
 public:
  // A single message is recorded as a one-element vector, so single and batched deliveries stay
  // distinguishable.
  void receive(int m) override { Recorder<std::vector<int>>::receive({m}); }
  void receive_all(std::vector<int> ms) override { Recorder<std::vector<int>>::receive(std::move(ms)); }
};

TEST(Address, MessagesSentTogetherArriveInOneDeliveryInTheirPlace) {
  RuntimeThread rt;
  auto actor = std::make_shared<DeliveryRecorder>();
  // The cast names the Receiver<int> base, whose receive and receive_all this class overrides.
  Address<int> address(rt.handle(), std::static_pointer_cast<Receiver<int>>(actor));
  address.send(0);
  address.send_all({1, 2, 3});
  // An empty batch makes no delivery: three entries are expected, not four.
  address.send_all({});
  address.send(4);
  EXPECT_EQ(actor->wait_for(3), (std::vector<std::vector<int>>{{0}, {1, 2, 3}, {4}}));

  // An actor that takes them one by one still gets every one, in order.
  auto plain = std::make_shared<Recorder<int>>();
  // Recorder<int> overrides nothing here, yet a batch still reaches it one message at a time in
  // its place.
  Address<int> one_by_one(rt.handle(), plain);
  one_by_one.send(0);
  one_by_one.send_all({1, 2});
  one_by_one.send(3);
  EXPECT_EQ(plain->wait_for(4), (std::vector<int>{0, 1, 2, 3}));
}

TEST(Broker, MessagesIssuedTogetherReachEverySubscriberTogetherInOrder) {
  RuntimeThread backend, worker;
  auto broker = std::make_shared<Broker>(backend.handle());
  auto together = std::make_shared<DeliveryRecorder>();
  auto plain = std::make_shared<Recorder<int>>();
  auto gone = std::make_shared<Recorder<int>>();
  broker->subscribe(Address<int>(worker.handle(), std::static_pointer_cast<Receiver<int>>(together)));
  broker->subscribe(Address<int>(worker.handle(), gone));
  broker->subscribe(Address<int>(worker.handle(), plain));
  // Barrier, as above: gone is subscribed before its actor is dropped.
  backend.run_sync([] {});
  gone.reset();
  broker->issue(1);
  broker->issue_all(std::vector<int>{2, 3, 4});
  broker->issue(5);
  EXPECT_EQ(together->wait_for(3), (std::vector<std::vector<int>>{{1}, {2, 3, 4}, {5}}));
  EXPECT_EQ(plain->wait_for(5), (std::vector<int>{1, 2, 3, 4, 5}));

  // Issued on the broker's own runtime, as the registry does, they go out at once.
  backend.run_sync([&] {
    broker->issue_all(std::vector<int>{6, 7});
    broker->issue(8);
  });
  // plain's record is cumulative: 1..5 from before, then 6, 7 and 8 in issue order.
  EXPECT_EQ(plain->wait_for(8), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace velmar
