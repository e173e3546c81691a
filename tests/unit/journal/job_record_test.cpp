#include "journal/job_record.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

TEST(JobState, NamesRoundTripAndOnlyTheLastFourHaveEnded) {
  struct Case {
    JobState state;
    std::string_view name;
    bool ended;
  };
  const Case cases[] = {
      {JobState::queued, "queued", false},       {JobState::running, "running", false},
      {JobState::succeeded, "succeeded", true},  {JobState::failed, "failed", true},
      {JobState::cancelled, "cancelled", true},  {JobState::interrupted, "interrupted", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(job_state_name(c.state), c.name);
    EXPECT_EQ(job_state_from_name(c.name), c.state) << c.name;
    EXPECT_EQ(has_ended(c.state), c.ended) << c.name;
  }
}

TEST(JobState, UnknownNamesAreRejected) {
  for (std::string_view name : {"", "Queued", "done", "running ", "interrupt"})
    EXPECT_EQ(job_state_from_name(name), std::nullopt) << '"' << name << '"';
}

}  // namespace
}  // namespace velmar
