/*
 * Checks, for every JobState, its name in both directions and whether it counts as ended or
 * resumable, and checks that near-miss names are rejected.
 */
#include "journal/job_record.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

TEST(JobState, NamesRoundTripAndWhichHaveEndedOrResume) {
  struct Case {
    JobState state;
    std::string_view name;
    bool ended;
    bool resumes;
  };
  // Failed and interrupted are the only states that are both ended and resumable. Paused is
  // resumable without having ended.
  const Case cases[] = {
      {JobState::queued, "queued", false, false},         {JobState::running, "running", false, false},
      {JobState::succeeded, "succeeded", true, false},    {JobState::failed, "failed", true, true},
      {JobState::cancelled, "cancelled", true, false},    {JobState::interrupted, "interrupted", true, true},
      {JobState::paused, "paused", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(job_state_name(c.state), c.name);
    EXPECT_EQ(job_state_from_name(c.name), c.state) << c.name;
    EXPECT_EQ(has_ended(c.state), c.ended) << c.name;
    EXPECT_EQ(can_resume(c.state), c.resumes) << c.name;
  }
}

TEST(JobState, UnknownNamesAreRejected) {
  // Matching is exact: case, trailing spaces and prefixes of valid names all give nullopt.
  for (std::string_view name : {"", "Queued", "done", "running ", "interrupt", "pause"})
    EXPECT_EQ(job_state_from_name(name), std::nullopt) << '"' << name << '"';
}

}  // namespace
}  // namespace velmar
