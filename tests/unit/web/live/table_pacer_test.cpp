#include "web/live/table_pacer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar {
namespace {

TablePacer::Frame table(const std::string& tag) {
  VelmarTask task;
  task.videoUrl = tag;
  return std::make_shared<const TableSnapshot>(TaskEntries{std::make_shared<const TaskEntry>("1", task)});
}

// Steps, one letter and a tag each: "o:t1" offers table t1, "w" says the
// write finished, "a" is the page's answer. After each step the pacer is
// asked for a table to write; the tags written, in order, must match.
struct PacerCase {
  const char* name;
  std::vector<std::string> steps;
  std::vector<std::string> written;
  std::string waiting;  // tag of the table left waiting, "" for none
};

class Pacer : public testing::TestWithParam<PacerCase> {};

TEST_P(Pacer, WritesWhatThePageHasRoomFor) {
  TablePacer pacer;
  std::vector<std::string> written;
  for (const auto& step : GetParam().steps) {
    if (step.starts_with("o:")) pacer.offer(table(step.substr(2)));
    else if (step == "w") pacer.written();
    else if (step == "a") pacer.acknowledge();
    else FAIL() << "unknown step " << step;
    if (auto frame = pacer.take()) written.push_back(frame->find("1")->videoUrl);
  }
  EXPECT_EQ(written, GetParam().written);
  EXPECT_EQ(pacer.waiting() ? pacer.waiting()->find("1")->videoUrl : "", GetParam().waiting);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, Pacer,
    testing::Values(
        PacerCase{"first_table_goes_at_once", {"o:t1"}, {"t1"}, ""},
        PacerCase{"nothing_more_before_the_answer", {"o:t1", "w", "o:t2", "o:t3"}, {"t1"}, "t3"},
        PacerCase{"the_answer_brings_the_newest", {"o:t1", "w", "o:t2", "o:t3", "a"}, {"t1", "t3"}, ""},
        PacerCase{"a_page_that_keeps_up_sees_every_table",
                  {"o:t1", "w", "a", "o:t2", "w", "a", "o:t3", "w", "a"}, {"t1", "t2", "t3"}, ""},
        PacerCase{"an_early_answer_waits_for_the_write",
                  {"o:t1", "a", "o:t2", "w"}, {"t1", "t2"}, ""},
        PacerCase{"answers_beyond_the_tables_sent_change_nothing",
                  {"a", "a", "o:t1", "o:t2", "w", "o:t3"}, {"t1"}, "t3"},
        PacerCase{"an_answer_with_nothing_new_sends_nothing", {"o:t1", "w", "a", "a"}, {"t1"}, ""},
        PacerCase{"a_page_that_never_answers_keeps_one_waiting",
                  {"o:t1", "w", "o:t2", "o:t3", "o:t4", "o:t5"}, {"t1"}, "t5"}),
    [](const testing::TestParamInfo<PacerCase>& info) { return info.param.name; });

TEST(Pacer, ClearingForgetsWhatWaits) {
  TablePacer pacer;
  pacer.offer(table("t1"));
  ASSERT_TRUE(pacer.take());
  pacer.offer(table("t2"));
  pacer.clear();
  pacer.written();
  pacer.acknowledge();
  EXPECT_EQ(pacer.take(), nullptr);
}

}  // namespace
}  // namespace velmar
