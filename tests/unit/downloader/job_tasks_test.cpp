#include "downloader/job_tasks.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

using M = VelmarUpdateMessage;
using Change = JobTaskMirror::Change;

TEST(JobTaskMirror, KeepsTheVideosLastStateAndTellsWhatChanged) {
  JobTaskMirror mirror("0");
  const struct Step {
    M message;
    Change change;
  } steps[] = {
      {M::New{"0", "https://list.test", std::nullopt, std::nullopt}, Change::none},  // the job's own task
      {M::Extracting{"0"}, Change::none},
      {M::New{"1", "https://v.test/1", "One", "https://v.test/1.jpg"}, Change::state},
      {M::Downloading{"1", 0.25}, Change::state},
      {M::Downloading{"1", 0.5}, Change::progress},
      {M::Downloading{"9", 0.5}, Change::none},  // not one of ours
      {M::New{"2", "https://v.test/2", "Two", std::nullopt}, Change::state},
      {M::PostProcessing{"1"}, Change::state},
      {M::Complete{"1", "one.mp4"}, Change::state},
      {M::Downloading{"2", std::nullopt}, Change::state},
      {M::Remove{"0"}, Change::none},
      {M::Refresh{}, Change::none},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(mirror.apply(steps[i].message), steps[i].change) << i;

  const auto& tasks = mirror.tasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].id, "1");
  EXPECT_EQ(tasks[0].title, "One");
  EXPECT_EQ(tasks[0].thumbnail, "https://v.test/1.jpg");
  EXPECT_EQ(tasks[0].status, "COMPLETE");
  EXPECT_EQ(tasks[0].progress, std::nullopt);  // post-processing cleared it
  EXPECT_EQ(tasks[0].result_path, "one.mp4");
  EXPECT_EQ(tasks[1].id, "2");
  EXPECT_EQ(tasks[1].status, "DOWNLOADING");
  EXPECT_EQ(tasks[1].progress, std::nullopt);

  // The same id again starts that task over, in its place.
  EXPECT_EQ(mirror.apply(M::New{"1", "https://v.test/1", "One again", std::nullopt}), Change::state);
  ASSERT_EQ(mirror.tasks().size(), 2u);
  EXPECT_EQ(mirror.tasks()[0].title, "One again");
  EXPECT_EQ(mirror.tasks()[0].status, "NEW");
  EXPECT_EQ(mirror.tasks()[0].result_path, std::nullopt);
}

}  // namespace
}  // namespace velmar
