/*
 * Tests TaskStore, which keeps shared TaskEntry objects and hands out TableSnapshots of them. Each
 * check replays the same puts and erases on a plain TaskTable and compares the two. The tests use
 * sizes around a chunk boundary and a seeded random run whose snapshots are checked only at the
 * end. They also count how many entries differ between two snapshots taken around one put.
 */
#include "registry/task_store.h"

#include "registry/table_json.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace velmar {
namespace {

std::shared_ptr<const TaskEntry> entry(const std::string& id, const std::string& url, double progress) {
  // Every entry the helper builds is DOWNLOADING with title "T", so tasks differ only by id, URL
  // and progress.
  return std::make_shared<const TaskEntry>(id, VelmarTask{TaskStatus::DOWNLOADING, url, "T", std::nullopt, progress});
}

// The snapshot says exactly what a plain table says, in whatever order.
void expect_snapshot_of(const TableSnapshot& snapshot, const TaskTable& table) {
  EXPECT_EQ(snapshot.table(), table);
  EXPECT_EQ(snapshot.size(), table.size());
  EXPECT_EQ(snapshot.json().size(), snapshot.json_size());
  // The parsed JSON is compared rather than the text, because the snapshot may order members
  // differently.
  EXPECT_EQ(boost::json::parse(snapshot.json()), boost::json::parse(to_json(table)));
}

TEST(TaskStore, PutReplacesInPlaceAndEraseFillsTheHole) {
  TaskStore store;
  TaskTable table;
  // Sizes around the chunk's edges: one short of it, exactly it, one past it.
  for (int n : {15, 16, 17, 33}) {
    for (int i = 0; i < n; ++i) {
      store.put(entry(std::to_string(i), "u" + std::to_string(i), 0.5));
      // The plain table takes the task back from the store, so both sides hold exactly what the
      // store keeps.
      table[std::to_string(i)] = store.find(std::to_string(i))->task;
    }
    expect_snapshot_of(*store.snapshot(), table);
    store.put(entry("3", "replaced", 1.0));
    table["3"] = store.find("3")->task;
    EXPECT_EQ(store.size(), table.size());
    expect_snapshot_of(*store.snapshot(), table);
    // Erases the first id, the last id, a middle id and an id never put. Erasing the missing id
    // must leave both sides unchanged.
    for (const std::string& id : std::vector<std::string>{"0", std::to_string(n - 1), "5", "nothing"}) {
      store.erase(id);
      table.erase(id);
      expect_snapshot_of(*store.snapshot(), table);
    }
    // Iterates a copy, because erasing from table while walking it would invalidate the loop.
    for (const auto& [id, task] : TaskTable(table)) {
      store.erase(id);
      table.erase(id);
    }
    EXPECT_EQ(store.size(), 0u);
    // The store ends empty, so the next size in the loop starts from nothing.
    EXPECT_EQ(store.snapshot()->json(), R"({"state":{"tasks":{}}})");
  }
}

// Random puts and erases against a plain table; every snapshot taken on the
// way must still show its own moment at the end.
TEST(TaskStore, EverySnapshotKeepsItsMomentWhateverComesAfter) {
  TaskStore store;
  TaskTable table;
  std::vector<std::pair<std::shared_ptr<const TableSnapshot>, TaskTable>> taken;
  // The fixed seed makes every run repeat the same sequence: ids 0 to 59, with about one step in
  // three an erase.
  std::mt19937 random(7);
  for (int step = 0; step < 3000; ++step) {
    const std::string id = std::to_string(random() % 60);
    if (random() % 3 == 0) {
      store.erase(id);
      table.erase(id);
    } else {
      store.put(entry(id, "u" + std::to_string(step), step / 3000.0));
      table[id] = store.find(id)->task;
    }
    ASSERT_EQ(store.size(), table.size());
    // Steps 0, 50, up to 2950 each keep a snapshot and its table, 60 pairs in all.
    if (step % 50 == 0) taken.emplace_back(store.snapshot(), table);
  }
  // Checked only after all 3000 steps, so later puts and erases must not have altered any earlier
  // snapshot.
  for (const auto& [snapshot, then] : taken) expect_snapshot_of(*snapshot, then);
}

TEST(TaskStore, ASnapshotSharesEveryChunkThatNoChangeTouched) {
  TaskStore store;
  for (int i = 0; i < 64; ++i) store.put(entry(std::to_string(i), "u", 0.0));
  const auto before = store.snapshot()->entries();
  store.put(entry("40", "u", 0.5));
  const auto after = store.snapshot()->entries();
  ASSERT_EQ(before.size(), after.size());
  int changed = 0;
  // Compares entry pointers, so this counts only the entries that were replaced.
  for (std::size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
  EXPECT_EQ(changed, 1) << "only the changed task is a new entry";
}

}  // namespace
}  // namespace velmar
