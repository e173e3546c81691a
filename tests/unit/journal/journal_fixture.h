#pragma once
// A journal on a scratch folder, opened and reopened as Velmar would.
#include "journal/journal.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmar::testing_support {

/// 2026-12-17T10:10:45.123Z, the moment tests open journals at.
inline constexpr std::int64_t kOpenedAt = 1797502245123;

// Public, so that the parameters of table-driven tests can prepare files.
class JournalFixture : public testing::Test {
 public:
  std::filesystem::path folder() const { return scratch_.path() / ".velmar"; }
  std::filesystem::path file() const { return folder() / "jobs.db"; }

  /// Opens the journal; a fresh or healthy file opens without a notice.
  std::unique_ptr<Journal> open(const JournalLimits& limits = {}, std::int64_t now = kOpenedAt) {
    auto opened = Journal::open(folder(), now, limits);
    EXPECT_EQ(opened.notices, std::vector<std::string>{});
    EXPECT_FALSE(opened.journal->in_memory());
    return std::move(opened.journal);
  }

  /// A queued job for `url`, created in `journal`.
  static JobRecord create(Journal& journal, std::string url, std::int64_t created_at = 1000) {
    JobRecord job;
    job.url = std::move(url);
    job.created_at = created_at;
    EXPECT_TRUE(journal.create(job));
    return job;
  }

  /// The ids of jobs, in their order.
  static std::vector<std::int64_t> ids(const std::vector<JobRecord>& jobs) {
    std::vector<std::int64_t> out(jobs.size());
    std::transform(jobs.begin(), jobs.end(), out.begin(), [](const JobRecord& job) { return job.id; });
    return out;
  }

  ScratchFolder scratch_;
};

}  // namespace velmar::testing_support
