#include "registry/table_snapshot.h"

#include "registry/table_json.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace velmar {
namespace {

TaskEntries entries_of(const TaskTable& table) {
  TaskEntries entries;
  for (const auto& [id, task] : table) entries.push_back(std::make_shared<const TaskEntry>(id, task));
  return entries;
}

TEST(TableSnapshot, JsonIsTheTablesJsonAndItsSizeIsKnownBeforehand) {
  TaskTable table;
  table["4"] = VelmarTask{TaskStatus::DOWNLOADING, "https://v/\"4\"", "Clip\n", std::nullopt, 0.25, std::nullopt};
  table["10"] = VelmarTask{TaskStatus::COMPLETE, "https://v/10", std::nullopt, "t.jpg", 1.0, "a b.mp4"};
  table["11"] = VelmarTask{TaskStatus::NEW, "\xE6\x97\xA5", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  for (const TaskTable& t : {TaskTable{}, table}) {
    const TableSnapshot snapshot(entries_of(t));
    EXPECT_EQ(snapshot.json_size(), to_json(t).size());
    EXPECT_EQ(snapshot.json().size(), snapshot.json_size());
    // Members may come in another order than the map's; the document is the same.
    EXPECT_EQ(boost::json::parse(snapshot.json()), boost::json::parse(to_json(t)));
    EXPECT_EQ(snapshot.table(), t);
  }
  EXPECT_EQ(TableSnapshot({}).json(), R"({"state":{"tasks":{}}})");
}

TEST(TableSnapshot, JoinedOnceWhicheverThreadsAsk) {
  TaskTable table;
  for (int i = 0; i < 200; ++i) table[std::to_string(i)] = VelmarTask{TaskStatus::NEW, "https://v/" + std::to_string(i)};
  const TableSnapshot snapshot(entries_of(table));
  std::vector<const std::string*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&snapshot, &slot] { slot = &snapshot.json(); });
  for (auto& t : threads) t.join();
  for (const auto* s : seen) EXPECT_EQ(s, seen.front());
  EXPECT_EQ(seen.front()->size(), snapshot.json_size());
}

// An entry made from the one before takes over the JSON of the fields that
// updates never change; the member must come out as if written afresh.
TEST(TaskEntry, AnUpdatedEntryWritesTheSameMemberAsAFreshOne) {
  const VelmarTask before{TaskStatus::NEW, "https://v/\"1\"", "Clip \xE6\x97\xA5\n", std::nullopt, std::nullopt,
                          std::nullopt};
  const TaskEntry first("17", before);
  const auto nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<VelmarTask> updates{
      {TaskStatus::DOWNLOADING, before.videoUrl, before.title, before.thumbnail, 0.25, std::nullopt},
      {TaskStatus::DOWNLOADING, before.videoUrl, before.title, before.thumbnail, 5.12e-6, std::nullopt},
      {TaskStatus::DOWNLOADING, before.videoUrl, before.title, before.thumbnail, nan, std::nullopt},
      {TaskStatus::POST_PROCESSING, before.videoUrl, before.title, before.thumbnail, std::nullopt, std::nullopt},
      {TaskStatus::COMPLETE, before.videoUrl, before.title, before.thumbnail, 1.0, "a \"b\"\\c.mp4"},
      {TaskStatus::FAILED, before.videoUrl, before.title, before.thumbnail, 0.5, std::nullopt},
      // Not what updates do, but then nothing may be taken over.
      {TaskStatus::EXTRACTING, "https://v/2", before.title, before.thumbnail, std::nullopt, std::nullopt},
      {TaskStatus::EXTRACTING, before.videoUrl, std::nullopt, "t.jpg", std::nullopt, std::nullopt},
  };
  for (const auto& task : updates) {
    // Each update made from the one before it, as the registry does.
    const TaskEntry updated(first, task);
    const TaskEntry again(updated, task);
    const TaskEntry fresh("17", task);
    EXPECT_EQ(updated.json_member, fresh.json_member);
    EXPECT_EQ(again.json_member, fresh.json_member);
    if (!(task.progress && std::isnan(*task.progress))) EXPECT_EQ(updated.task, task);  // NaN equals nothing
    EXPECT_EQ(updated.id, "17");
  }
}

}  // namespace
}  // namespace velmar
