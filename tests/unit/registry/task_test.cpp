/*
 * Tests apply_update, which applies one VelmarUpdateMessage to a TaskTable in place, and to_json
 * and to_string, which write the table out. The ApplyUpdate fixture starts each test with task "4"
 * created by New. The tests cover which fields each state keeps or clears, that unknown ids and
 * Refresh leave the table equal, and that Remove erases. The JSON tests pin the exact text for
 * layout, null members, numbers, escaping and state names.
 */
#include "registry/table_json.h"
#include "registry/update_message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmar {
namespace {

using M = VelmarUpdateMessage;

// The JSON of a table holding exactly one task, for readable expectations.
std::string one_task_json(const TaskTable& table) {
  // EXPECT rather than ASSERT, so the JSON is still returned and compared when the size is wrong.
  EXPECT_EQ(table.size(), 1u);
  return to_json(table);
}

class ApplyUpdate : public testing::Test {
 protected:
  // The fixture's task has a title and no thumbnail, which later tests rely on.
  void SetUp() override { apply_update(tasks, M::New{"4", "https://v/1", "Title", std::nullopt}); }
  TaskTable tasks;
};

TEST_F(ApplyUpdate, NewReplacesAnyEntryWithAFreshTask) {
  apply_update(tasks, M::Downloading{"4", 0.5});
  apply_update(tasks, M::Complete{"4", "a.mp4"});
  // New after Complete drops the old progress and resultPath, and takes title and thumbnail only
  // from itself.
  apply_update(tasks, M::New{"4", "https://v/2", std::nullopt, "thumb.jpg"});
  EXPECT_EQ(tasks.at("4"), (VelmarTask{TaskStatus::NEW, "https://v/2", std::nullopt, "thumb.jpg",
                                       std::nullopt, std::nullopt}));
}

TEST_F(ApplyUpdate, ProgressFollowsTheStateRules) {
  apply_update(tasks, M::Downloading{"4", 0.5});
  EXPECT_EQ(tasks.at("4").progress, 0.5);
  apply_update(tasks, M::Downloading{"4", std::nullopt});
  // Downloading with no progress sets progress to nullopt instead of keeping 0.5.
  EXPECT_EQ(tasks.at("4").progress, std::nullopt) << "absent progress clears the old one";

  apply_update(tasks, M::Downloading{"4", 0.5});
  apply_update(tasks, M::Failed{"4"});
  EXPECT_EQ(tasks.at("4").status, TaskStatus::FAILED);
  EXPECT_EQ(tasks.at("4").progress, 0.5) << "Failed keeps progress";

  apply_update(tasks, M::Complete{"4", std::nullopt});
  EXPECT_EQ(tasks.at("4").status, TaskStatus::COMPLETE);
  EXPECT_EQ(tasks.at("4").progress, 0.5) << "Complete keeps progress";

  apply_update(tasks, M::PostProcessing{"4"});
  EXPECT_EQ(tasks.at("4").status, TaskStatus::POST_PROCESSING);
  EXPECT_EQ(tasks.at("4").progress, std::nullopt) << "PostProcessing clears progress";
}

TEST_F(ApplyUpdate, CompleteSetsOrClearsTheResultPath) {
  apply_update(tasks, M::Complete{"4", "sub/a.mp4"});
  EXPECT_EQ(tasks.at("4").resultPath, "sub/a.mp4");
  apply_update(tasks, M::Complete{"4", std::nullopt});
  EXPECT_EQ(tasks.at("4").resultPath, std::nullopt);
}

TEST_F(ApplyUpdate, AnyStateMayFollowAnyOther) {
  apply_update(tasks, M::Complete{"4", "a.mp4"});
  apply_update(tasks, M::Downloading{"4", 0.1});
  EXPECT_EQ(tasks.at("4").status, TaskStatus::DOWNLOADING);
  apply_update(tasks, M::Extracting{"4"});
  EXPECT_EQ(tasks.at("4").status, TaskStatus::EXTRACTING);
  // Extracting after Complete keeps the resultPath that Complete set.
  EXPECT_EQ(tasks.at("4").resultPath, "a.mp4");
}

TEST_F(ApplyUpdate, UnknownIdsAndRefreshChangeNothing) {
  const TaskTable before = tasks;
  // "04" does not match "4", since ids are compared as exact strings.
  const M messages[] = {M::Extracting{"9"}, M::Downloading{"9", 0.5}, M::PostProcessing{"9"},
                        M::Failed{"9"},     M::Complete{"9", "x"},    M::Remove{"9"},
                        M::Refresh{},       M::Downloading{"04", 1.0}};
  for (const auto& m : messages) apply_update(tasks, m);
  EXPECT_EQ(tasks, before);
}

TEST_F(ApplyUpdate, RemoveDeletesTheEntry) {
  apply_update(tasks, M::Remove{"4"});
  EXPECT_TRUE(tasks.empty());
}

TEST(TableJson, EmptyTable) { EXPECT_EQ(to_json({}), R"({"state":{"tasks":{}}})"); }

TEST(TableJson, MembersInOrderWithNullsAndCompactLayout) {
  TaskTable t;
  apply_update(t, M::New{"4", "https://v/1", "Title", std::nullopt});
  apply_update(t, M::Downloading{"4", 0.25});
  EXPECT_EQ(one_task_json(t),
            R"({"state":{"tasks":{"4":{"status":"DOWNLOADING","videoUrl":"https://v/1","title":"Title","thumbnail":null,"progress":0.25,"resultPath":null}}}})");
}

// The live table keeps its six members per task: the transfer figures
// are for the jobs' own copies of their tasks.
TEST(TableJson, TransferFiguresLeaveTheTableAsItWas) {
  TaskTable plain, with_figures;
  for (auto* t : {&plain, &with_figures}) apply_update(*t, M::New{"4", "https://v/1", "Title", std::nullopt});
  apply_update(plain, M::Downloading{"4", 0.25});
  // The transfer figures in Downloading must leave the table equal to the one updated without
  // them.
  apply_update(with_figures, M::Downloading{"4", 0.25, TransferFigures{1024, 4096, 4100, 512, 6, 2, 8}});
  EXPECT_EQ(with_figures, plain);
  EXPECT_EQ(one_task_json(with_figures),
            R"({"state":{"tasks":{"4":{"status":"DOWNLOADING","videoUrl":"https://v/1","title":"Title","thumbnail":null,"progress":0.25,"resultPath":null}}}})");
}

// Small values are written in exponent form (0.00000512 as 5.12e-6), whole numbers keep ".0", and
// NaN or infinities become null.
TEST(TableJson, ProgressNumbers) {
  const struct {
    double progress;
    const char* text;
  } cases[] = {{0.00000512, "5.12e-6"}, {0.0, "0.0"}, {1.0, "1.0"}, {1.5, "1.5"},
               {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
               {-std::numeric_limits<double>::infinity(), "null"}};
  for (const auto& c : cases) {
    TaskTable t;
    apply_update(t, M::New{"1", "u", std::nullopt, std::nullopt});
    apply_update(t, M::Downloading{"1", c.progress});
    // The search includes the comma that follows, so "1.0" cannot match inside a longer number.
    EXPECT_NE(to_json(t).find(std::string("\"progress\":") + c.text + ","), std::string::npos) << c.text;
  }
}

TEST(TableJson, StringEscaping) {
  TaskTable t;
  apply_update(t, M::New{"1", "u\\v", std::string("a \"quote\"\nline\t\x01\x1f/ é 日本"), std::nullopt});
  apply_update(t, M::Complete{"1", "dir/ü.mp3"});
  EXPECT_EQ(one_task_json(t),
            "{\"state\":{\"tasks\":{\"1\":{\"status\":\"COMPLETE\",\"videoUrl\":\"u\\\\v\","
            "\"title\":\"a \\\"quote\\\"\\nline\\t\\u0001\\u001f/ é 日本\",\"thumbnail\":null,"
            "\"progress\":null,\"resultPath\":\"dir/ü.mp3\"}}}}");
}

TEST(TableJson, EveryStateSpelling) {
  EXPECT_EQ(to_string(TaskStatus::NEW), "NEW");
  EXPECT_EQ(to_string(TaskStatus::EXTRACTING), "EXTRACTING");
  EXPECT_EQ(to_string(TaskStatus::DOWNLOADING), "DOWNLOADING");
  EXPECT_EQ(to_string(TaskStatus::POST_PROCESSING), "POST_PROCESSING");
  EXPECT_EQ(to_string(TaskStatus::FAILED), "FAILED");
  EXPECT_EQ(to_string(TaskStatus::COMPLETE), "COMPLETE");
}

TEST(TableJson, SeveralTasksAreCommaSeparatedObjectMembers) {
  TaskTable t;
  for (const char* id : {"0", "1", "2"}) apply_update(t, M::New{id, "u", std::nullopt, std::nullopt});
  const std::string json = to_json(t);
  for (const char* id : {"\"0\":{", "\"1\":{", "\"2\":{"}) EXPECT_NE(json.find(id), std::string::npos);
  // "},\"" appears only where one task's object ends and the next member begins, proving the comma
  // separator.
  EXPECT_NE(json.find("},\""), std::string::npos);
  // The four closing braces end the last task, "tasks", "state" and the outer object.
  EXPECT_EQ(json.substr(json.size() - 4), "}}}}");
}

}  // namespace
}  // namespace velmar
