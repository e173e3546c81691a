/*
 * Checks JobTaskMirror, which follows one job's update messages and keeps the job's video tasks in
 * the order they were announced. Built with the root id, it leaves that task out of its list and
 * ignores ids it was never told of. It answers each message with whether a task's state changed,
 * only its progress changed, or nothing did. figures_of turns a task's transfer figures into one
 * line, so a table of steps can compare them all at once.
 */
#include "downloader/job_tasks.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

using M = VelmarUpdateMessage;
using Change = JobTaskMirror::Change;

// A New or a status change reports state, while a second Downloading for the same task reports
// only progress (0.25 then 0.5). Messages for the root, for unknown ids, and Remove and Refresh
// report none.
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
  // New for a known id resets the title, status and result path but keeps the task's slot, so the
  // list still holds two tasks with "1" first.
  ASSERT_EQ(mirror.tasks().size(), 2u);
  EXPECT_EQ(mirror.tasks()[0].title, "One again");
  EXPECT_EQ(mirror.tasks()[0].status, "NEW");
  EXPECT_EQ(mirror.tasks()[0].result_path, std::nullopt);
}

// Missing figures print as "-", in the order downloaded/total ~estimate speed eta #fragment
// index/count; the figures named first below give "1024/- ~40960 2048B/s 19s #1/40".
std::string figures_of(const JobTask& t) {
  const auto text = [](const std::optional<std::int64_t>& figure) {
    return figure ? std::to_string(*figure) : std::string("-");
  };
  return text(t.downloaded_bytes) + "/" + text(t.total_bytes) + " ~" + text(t.total_bytes_estimate) + " " +
         text(t.speed) + "B/s " + text(t.eta) + "s #" + text(t.fragment_index) + "/" + text(t.fragment_count);
}

// Bytes stay with a task that stops downloading (a paused or failed job's
// card still says how much it has); speed and time left are only true while
// it downloads.
TEST(JobTaskMirror, KeepsTheBytesAndDropsSpeedAndTimeLeftOnceATaskStopsDownloading) {
  constexpr std::nullopt_t none = std::nullopt;
  // Fields go in the order figures_of prints them: downloaded, total, estimate, speed, eta,
  // fragment index and fragment count. direct has a real total and no fragments.
  const TransferFigures first{1024, none, 40960, 2048, 19, 1, 40};
  const TransferFigures second{4096, none, 40000, 3072, 12, 4, 40};
  const TransferFigures direct{500, 3900, none, 100, 34, none, none};
  const struct Step {
    M message;
    Change change;
    std::string figures;
  } steps[] = {
      {M::New{"1", "https://v.test/1", std::nullopt, std::nullopt}, Change::state, "-/- ~- -B/s -s #-/-"},
      {M::Downloading{"1", std::nullopt, first}, Change::state, "1024/- ~40960 2048B/s 19s #1/40"},
      {M::Downloading{"1", std::nullopt, second}, Change::progress, "4096/- ~40000 3072B/s 12s #4/40"},
      {M::PostProcessing{"1"}, Change::state, "4096/- ~40000 -B/s -s #4/40"},
      {M::Complete{"1", "one.mp4"}, Change::state, "4096/- ~40000 -B/s -s #4/40"},
      {M::Downloading{"1", 0.128, direct}, Change::state, "500/3900 ~- 100B/s 34s #-/-"},
      {M::Failed{"1"}, Change::state, "500/3900 ~- -B/s -s #-/-"},
      {M::Downloading{"1", 0.128, direct}, Change::state, "500/3900 ~- 100B/s 34s #-/-"},
      {M::Complete{"1", std::nullopt}, Change::state, "500/3900 ~- -B/s -s #-/-"},
      {M::Downloading{"1", 0.128, direct}, Change::state, "500/3900 ~- 100B/s 34s #-/-"},
      {M::Extracting{"1"}, Change::state, "500/3900 ~- -B/s -s #-/-"},
  };
  JobTaskMirror mirror("0");
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    // Every step checks the figures too. Speed and eta must vanish on each non-downloading state
    // (post-processing, complete, failed, extracting) and come back with the next Downloading.
    EXPECT_EQ(mirror.apply(steps[i].message), steps[i].change) << i;
    ASSERT_EQ(mirror.tasks().size(), 1u);
    EXPECT_EQ(figures_of(mirror.tasks()[0]), steps[i].figures) << i;
  }
}

}  // namespace
}  // namespace velmar
