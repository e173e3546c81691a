/*
 * Tests that TableFanout, started on a worker runtime, hands each table the Broker issues to every
 * live session of that worker. Two runtime threads stand in for the backend and the worker. The
 * fan-out is started, and sessions are added, on the worker thread, and a no-op run_sync on the
 * backend waits until the subscription has reached the broker before any table is issued.
 * Recorders collect what each session gets, and a session whose owner is dropped is expected to be
 * removed.
 */
#include "web/live/table_fanout.h"

#include "support/runtime_thread.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

using namespace testing_support;

// Builds a snapshot of `tasks` default tasks with ids "0" upward, so each table's size tells it
// apart.
UpdateMessage table_of(std::size_t tasks) {
  TaskEntries entries;
  for (std::size_t i = 0; i < tasks; ++i)
    entries.push_back(std::make_shared<const TaskEntry>(std::to_string(i), VelmarTask{}));
  return UpdateMessage{std::make_shared<const TableSnapshot>(std::move(entries))};
}

TEST(TableFanout, EverySessionOfTheWorkerGetsEachTableOnceTheBrokerDeliveredItOnce) {
  RuntimeThread backend, worker;
  auto broker = std::make_shared<Broker>(backend.handle());
  std::shared_ptr<TableFanout> fanout;
  auto first = std::make_shared<Recorder<UpdateMessage>>();
  auto second = std::make_shared<Recorder<UpdateMessage>>();
  auto gone = std::make_shared<Recorder<UpdateMessage>>();
  // start and add run on the worker thread, since the fan-out belongs to that runtime.
  worker.run_sync([&] {
    fanout = TableFanout::start(broker, worker.handle());
    fanout->add(first);
    fanout->add(gone);
    fanout->add(second);
  });
  backend.run_sync([] {});  // the fan-out's subscription has reached the broker
  // The test drops its reference to this session before any table goes out; the count at the end
  // shows that the fan-out removed it.
  gone.reset();
  broker->issue(table_of(1));
  broker->issue(table_of(2));
  // Waits for two messages; the size check below catches fewer.
  const auto got = first->wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].state->size(), 1u);
  EXPECT_EQ(got[1].state->size(), 2u);
  EXPECT_EQ(second->wait_for(2).size(), 2u);
  // Pointer equality: both sessions hold the one snapshot the broker issued.
  EXPECT_EQ(got[1].state, second->wait_for(2)[1].state) << "the same snapshot, not a copy";
  std::size_t left = 0;
  // The session count is read on the worker thread, where the fan-out's state lives.
  worker.run_sync([&] { left = fanout->sessions(); });
  EXPECT_EQ(left, 2u) << "a session that is gone is dropped";
}

}  // namespace
}  // namespace velmar
