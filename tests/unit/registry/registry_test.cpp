#include "registry/registry.h"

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
