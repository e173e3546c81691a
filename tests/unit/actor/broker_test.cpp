#include "actor/broker.h"
#include "registry/registry.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>

#include <atomic>
#include <future>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmar {
namespace {

using namespace std::chrono_literals;

/// A runtime run by its own thread for the length of a test.
class RuntimeThread {
 public:
  RuntimeThread() : guard_(runtime_->context().get_executor()), thread_([this] { runtime_->context().run(); }) {}
  ~RuntimeThread() {
    guard_.reset();
    runtime_->context().stop();
    thread_.join();
  }
  const std::shared_ptr<Runtime>& runtime() const { return runtime_; }
  RuntimeHandle handle() const { return RuntimeHandle(runtime_); }

  /// Runs `fn` on the runtime and waits for it.
  template <class Fn>
  void run_sync(Fn fn) {
    std::promise<void> done;
    boost::asio::post(runtime_->context(), [&] { fn(); done.set_value(); });
    done.get_future().wait();
  }

 private:
  std::shared_ptr<Runtime> runtime_ = std::make_shared<Runtime>();
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

/// Records what it receives; tests wait on the count.
template <class M>
class Recorder : public Receiver<M> {
 public:
  void receive(M m) override {
    std::lock_guard lock(mutex_);
    got_.push_back(std::move(m));
    changed_.notify_all();
  }
  std::vector<M> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<M> got_;
};

TEST(Address, KeepsOneSendersOrderAndDropsOnceTheActorIsGone) {
  RuntimeThread rt;
  auto actor = std::make_shared<Recorder<int>>();
  Address<int> address(rt.handle(), actor);
  for (int i = 0; i < 1000; ++i) address.send(i);
  auto got = actor->wait_for(1000);
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[i], i);

  std::weak_ptr<Recorder<int>> weak = actor;
  actor.reset();
  EXPECT_FALSE(address.alive());
  address.send(5);  // must not crash or resurrect anything
  rt.run_sync([] {});
  EXPECT_TRUE(weak.expired());
}

TEST(Address, SendingToAStoppedRuntimeIsDropped) {
  auto actor = std::make_shared<Recorder<int>>();
  Address<int> address;
  {
    RuntimeThread rt;
    address = Address<int>(rt.handle(), actor);
  }
  address.send(1);
  EXPECT_FALSE(address.alive());
  EXPECT_TRUE(actor->wait_for(0).empty());
}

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

TEST(Broker, DeliversByTypeAndDropsSubscribersThatAreGone) {
  RuntimeThread backend;
  auto broker = std::make_shared<Broker>(backend.handle());
  auto strings = std::make_shared<Recorder<std::string>>();
  auto ints = std::make_shared<Recorder<int>>();
  auto gone = std::make_shared<Recorder<int>>();
  broker->subscribe(Address<std::string>(backend.handle(), strings));
  broker->subscribe(Address<int>(backend.handle(), gone));
  broker->subscribe(Address<int>(backend.handle(), ints));
  backend.run_sync([] {});
  gone.reset();
  broker->issue(7);
  broker->issue(std::string("s"));
  EXPECT_EQ(ints->wait_for(1), std::vector<int>{7});
  EXPECT_EQ(strings->wait_for(1), std::vector<std::string>{"s"});
}

TEST(Registry, BroadcastsTheWholeTableOnceAfterEveryMessage) {
  RuntimeThread backend, worker;
  auto broker = std::make_shared<Broker>(backend.handle());
  std::shared_ptr<VelmarState> registry;
  backend.run_sync([&] { registry = VelmarState::start(backend.runtime(), broker); });
  auto pages = std::make_shared<Recorder<UpdateMessage>>();
  broker->subscribe(Address<UpdateMessage>(worker.handle(), pages));

  using M = VelmarUpdateMessage;
  broker->issue(M(M::Refresh{}));  // as a page does, through the broker
  ASSERT_EQ(pages->wait_for(1).size(), 1u);
  registry->address().send(M::New{"0", "https://v", std::nullopt, std::nullopt});
  registry->address().send(M::Downloading{"7", 0.5});  // unknown id: unchanged table, still broadcast
  registry->address().send(M::Downloading{"0", 0.5});
  registry->address().send(M::Remove{"0"});

  auto got = pages->wait_for(5);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(*got[0].json, R"({"state":{"tasks":{}}})");
  EXPECT_EQ(got[1].state->at("0").status, TaskStatus::NEW);
  EXPECT_EQ(*got[2].json, *got[1].json);
  EXPECT_EQ(got[3].state->at("0").progress, 0.5);
  EXPECT_EQ(*got[3].json, to_json(*got[3].state)) << "the shared bytes are the table's JSON";
  EXPECT_TRUE(got[4].state->empty());
  EXPECT_EQ(got[1].state->size(), 1u) << "an earlier snapshot is not changed by later messages";
  backend.run_sync([&] { registry.reset(); });
}

}  // namespace
}  // namespace velmar
