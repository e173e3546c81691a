/*
 * Tests the registry actor, which holds the task table and broadcasts it after each message it
 * handles. VelmarState::start creates it on a backend RuntimeThread with a Broker. A Recorder on a
 * worker thread subscribes to the broker and collects each UpdateMessage, and every message
 * carries a snapshot of the whole table. The tests check that each message yields exactly one
 * broadcast, even Refresh or an unknown id. They also check that earlier snapshots stay as they
 * were, and that tasks a message did not touch keep the very same entry object.
 */
#include "registry/registry.h"

#include "registry/table_json.h"

#include "support/runtime_thread.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

using namespace testing_support;

TEST(Registry, BroadcastsTheWholeTableOnceAfterEveryMessage) {
  RuntimeThread backend, worker;
  auto broker = std::make_shared<Broker>(backend.handle());
  std::shared_ptr<VelmarState> registry;
  backend.run_sync([&] { registry = VelmarState::start(backend.runtime(), broker); });
  auto pages = std::make_shared<Recorder<UpdateMessage>>();
  broker->subscribe(Address<UpdateMessage>(worker.handle(), pages));

  using M = VelmarUpdateMessage;
  // This Refresh is the only message that goes through the broker. Its broadcast becomes got[0]
  // and holds the still-empty table.
  broker->issue(M(M::Refresh{}));  // as a page does, through the broker
  // Waiting here makes the refresh's broadcast come before any of the sends made straight to the
  // registry's address.
  ASSERT_EQ(pages->wait_for(1).size(), 1u);
  registry->address().send(M::New{"0", "https://v", std::nullopt, std::nullopt});
  registry->address().send(M::Downloading{"7", 0.5});  // unknown id: unchanged table, still broadcast
  registry->address().send(M::Downloading{"0", 0.5});
  registry->address().send(M::Remove{"0"});

  // wait_for returns everything recorded so far, so the refresh plus the four sends below give 5
  // broadcasts.
  auto got = pages->wait_for(5);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].state->json(), R"({"state":{"tasks":{}}})");
  EXPECT_EQ(got[1].state->find("0")->status, TaskStatus::NEW);
  EXPECT_EQ(got[2].state->json(), got[1].state->json());
  EXPECT_EQ(got[3].state->find("0")->progress, 0.5);
  // The snapshot's JSON bytes must match a fresh to_json of its own table.
  EXPECT_EQ(got[3].state->json(), to_json(got[3].state->table())) << "the shared bytes are the table's JSON";
  EXPECT_TRUE(got[4].state->empty());
  // got[1] still shows NEW after got[3] recorded progress and got[4] showed the task removed.
  EXPECT_EQ(got[1].state->find("0")->status, TaskStatus::NEW) << "an earlier snapshot is not changed by later messages";
  backend.run_sync([&] { registry.reset(); });
}

TEST(Registry, MessagesSentTogetherStillBroadcastOnceAfterEach) {
  RuntimeThread backend, worker;
  auto broker = std::make_shared<Broker>(backend.handle());
  std::shared_ptr<VelmarState> registry;
  backend.run_sync([&] { registry = VelmarState::start(backend.runtime(), broker); });
  auto pages = std::make_shared<Recorder<UpdateMessage>>();
  broker->subscribe(Address<UpdateMessage>(worker.handle(), pages));
  // Posting an empty task and waiting for it lets the backend first run whatever was queued before
  // it.
  backend.run_sync([] {});

  using M = VelmarUpdateMessage;
  registry->address().send(M::New{"0", "https://v", std::nullopt, std::nullopt});
  // A batch still counts per message: 1 New, 4 batched messages and 1 Complete give 6 broadcasts.
  registry->address().send_all({M::Downloading{"0", 0.25}, M::Downloading{"9", 0.5}, M::Downloading{"0", 0.5},
                                M::PostProcessing{"0"}});
  registry->address().send(M::Complete{"0", "a.mp4"});
  auto got = pages->wait_for(6);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].state->find("0")->status, TaskStatus::NEW);
  EXPECT_EQ(got[1].state->find("0")->progress, 0.25);
  // got[2] comes from Downloading for "9", an id the table does not hold.
  EXPECT_EQ(got[2].state->json(), got[1].state->json()) << "an unknown id still broadcasts";
  EXPECT_EQ(got[3].state->find("0")->progress, 0.5);
  EXPECT_EQ(got[4].state->find("0")->status, TaskStatus::POST_PROCESSING);
  EXPECT_EQ(got[5].state->find("0")->resultPath, "a.mp4");
  // For every broadcast, the shared JSON equals the JSON of its table.
  for (const auto& m : got) EXPECT_EQ(m.state->json(), to_json(m.state->table()));
  backend.run_sync([&] { registry.reset(); });
}

TEST(Registry, AMessageRewritesOnlyTheTaskItChanged) {
  RuntimeThread backend, worker;
  auto broker = std::make_shared<Broker>(backend.handle());
  std::shared_ptr<VelmarState> registry;
  backend.run_sync([&] { registry = VelmarState::start(backend.runtime(), broker); });
  auto pages = std::make_shared<Recorder<UpdateMessage>>();
  broker->subscribe(Address<UpdateMessage>(worker.handle(), pages));

  using M = VelmarUpdateMessage;
  // 200 News give broadcasts 0 to 199. Downloading "7" gives broadcast 200 and Refresh gives 201,
  // for 202 in all.
  for (int i = 0; i < 200; ++i) registry->address().send(M::New{std::to_string(i), "https://v/" + std::to_string(i)});
  registry->address().send(M::Downloading{"7", 0.5});
  registry->address().send(M::Refresh{});
  auto got = pages->wait_for(202);
  ASSERT_EQ(got.size(), 202u);
  // Returns the raw address of the entry object with this id, or null. Comparing addresses shows
  // whether two snapshots share one object.
  const auto entry = [](const UpdateMessage& m, std::string_view id) {
    for (const auto& e : m.state->entries())
      if (e->id == id) return e.get();
    return static_cast<const TaskEntry*>(nullptr);
  };
  // Every task but the one that changed is the very same entry as before.
  for (int i = 0; i < 200; ++i) {
    const std::string id = std::to_string(i);
    // Between broadcasts 199 and 200, only task 7 may be a different object.
    EXPECT_EQ(entry(got[200], id) == entry(got[199], id), i != 7) << id;
    // A Refresh must reuse every entry from the broadcast before it.
    EXPECT_EQ(entry(got[201], id), entry(got[200], id)) << "a refresh rewrote " << id;
  }
  EXPECT_EQ(got[200].state->find("7")->progress, 0.5);
  backend.run_sync([&] { registry.reset(); });
}

}  // namespace
}  // namespace velmar
