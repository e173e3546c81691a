#include "registry/table_snapshot.h"

#include "registry/table_json.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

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

}  // namespace
}  // namespace velmar
