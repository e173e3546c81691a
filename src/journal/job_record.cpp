/*
 * Converts job states to and from their stored spelling by enum position, and sorts states into
 * ended ones and resumable ones.
 */
#include "journal/job_record.h"

#include <array>

namespace velmar {
namespace {

// The index of each name is the numeric value of its JobState, so this order has to match the enum
// declaration exactly.
constexpr std::array<std::string_view, 7> kStateNames{
    "queued", "running", "succeeded", "failed", "cancelled", "interrupted", "paused"};

}  // namespace

std::string_view job_state_name(JobState state) {
  return kStateNames[static_cast<std::size_t>(state)];
}

// Compares the name against each spelling in turn, matching case exactly; an unknown name yields
// nullopt.
std::optional<JobState> job_state_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kStateNames.size(); ++i)
    if (kStateNames[i] == name) return static_cast<JobState>(i);
  return std::nullopt;
}

// Any state other than queued, running and paused counts as ended.
bool has_ended(JobState state) {
  return state != JobState::queued && state != JobState::running && state != JobState::paused;
}

bool can_resume(JobState state) {
  return state == JobState::paused || state == JobState::interrupted || state == JobState::failed;
}

}  // namespace velmar
