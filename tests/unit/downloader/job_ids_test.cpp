// Its own executable: COUNTER must be untouched when the first job starts.
#include "job_fixture.h"

#include <gtest/gtest.h>

namespace velmar::testing_job {
namespace {

TEST_F(JobTest, FirstJobOfTheProcessTakesIdsZeroAndOne) {
  fake_ytdlp(R"SH(echo '{"_type": "video", "original_url": "https://v.test/1"}'
)SH");
  const JobRun run = this->run("https://media.test/first", std::nullopt);
  ASSERT_TRUE(run.finished);
  ASSERT_GE(run.tables.size(), 3u);
  EXPECT_EQ(run.tables[0].at("0").videoUrl, "https://media.test/first");
  EXPECT_EQ(run.tables[2].at("1").videoUrl, "https://v.test/1");
  EXPECT_EQ(COUNTER.load(), 2u);
}

}  // namespace
}  // namespace velmar::testing_job
