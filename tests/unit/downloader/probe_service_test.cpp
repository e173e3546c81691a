#include "downloader/probe_service.h"

#include "job_fixture.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <future>

namespace velmar::testing_job {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kVideo =
    R"({"_type": "video", "id": "a", "title": "A clip", "duration": 12, "formats": [{"format_id": "1", "vcodec": "avc1", "acodec": "none", "height": 720}]})";
constexpr std::string_view kPlaylist =
    R"({"_type": "playlist", "id": "p", "title": "My list", "entries": [{"_type": "url", "url": "https://v.test/1", "title": "One"}, null]})";

/// The fake yt-dlp notes each start, then does what its script says.
class ProbeServiceTest : public JobTest {
 protected:
  void fake(const std::string& body) {
    fake_ytdlp("echo \"$@\" >> \"" + (root_ / "calls").string() + "\"\n" + body);
  }

  std::shared_ptr<ProbeService> service(std::chrono::milliseconds limit = 60s, std::size_t at_once = 2) {
    ProbeService::Settings settings;
    settings.time_limit = limit;
    settings.at_once = at_once;
    return ProbeService::start(settings);
  }

  static ProbeOutcome outcome_of(ProbeService& service, const std::string& url,
                                 std::optional<std::string> cookies = std::nullopt) {
    auto promise = std::make_shared<std::promise<ProbeOutcome>>();
    auto future = promise->get_future();
    service.probe(url, std::move(cookies), [promise](ProbeOutcome o) { promise->set_value(std::move(o)); });
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
    return future.get();
  }

  std::vector<std::string> calls() {
    std::ifstream in(root_ / "calls");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static std::pair<std::size_t, std::size_t> counts(ProbeService& service) {
    auto promise = std::make_shared<std::promise<std::pair<std::size_t, std::size_t>>>();
    auto future = promise->get_future();
    service.counts([promise](std::size_t w, std::size_t r) { promise->set_value({w, r}); });
    return future.get();
  }

  void wait_for(const std::function<bool()>& condition, const char* what) {
    ASSERT_TRUE(eventually(condition)) << what;
  }
};

TEST_F(ProbeServiceTest, ASummaryIsAnsweredAndTheSameLinkSoonAfterFromMemory) {
  fake("echo '" + std::string(kVideo) + "'\n");
  auto probes = service();
  const ProbeOutcome first = outcome_of(*probes, "https://v.test/a", "firefox");
  ASSERT_EQ(first.kind, ProbeOutcome::Kind::summary) << first.text;
  const auto summary = boost::json::parse(first.text).as_object();
  EXPECT_EQ(summary.at("kind").as_string(), "video");
  EXPECT_EQ(summary.at("title").as_string(), "A clip");

  const ProbeOutcome again = outcome_of(*probes, "https://v.test/a", "firefox");
  EXPECT_EQ(again.text, first.text);
  ASSERT_EQ(calls().size(), 1u);  // the second came from memory
  EXPECT_EQ(calls()[0], "--ignore-config --no-update -J --flat-playlist --cookies-from-browser firefox -- https://v.test/a");

  // Another browser is another question.
  outcome_of(*probes, "https://v.test/a");
  EXPECT_EQ(calls().size(), 2u);
}

TEST_F(ProbeServiceTest, ARefusedLinkGivesTheReasonAndHintAndIsNotRemembered) {
  fake("echo 'ERROR: Unsupported URL: https://x.test/' >&2\nexit 1\n");
  auto probes = service();
  const ProbeOutcome refused = outcome_of(*probes, "https://x.test/");
  EXPECT_EQ(refused.kind, ProbeOutcome::Kind::refused);
  EXPECT_EQ(refused.text, "ERROR: Unsupported URL: https://x.test/");
  ASSERT_TRUE(refused.hint);
  EXPECT_EQ(refused.hint->kind, "unsupported-url");
  outcome_of(*probes, "https://x.test/");
  EXPECT_EQ(calls().size(), 2u);
}

TEST_F(ProbeServiceTest, AProbeOverItsTimeIsStoppedWithNothingLeftRunning) {
  fake("sleep 600 & echo $! > \"" + (root_ / "helper.pid").string() + "\"\nwait\n");
  auto probes = service(300ms);
  const ProbeOutcome late = outcome_of(*probes, "https://v.test/slow");
  EXPECT_EQ(late.kind, ProbeOutcome::Kind::timed_out);
  EXPECT_NE(late.text.find("took more than"), std::string::npos) << late.text;
  // A fake stopped before its first line never said its group, and left nothing.
  pid_t group = 0;
  if (std::ifstream pid_file(root_ / "yt-dlp.pid"); pid_file >> group) EXPECT_TRUE(group_gone(group));
}

TEST_F(ProbeServiceTest, AnAbandonedProbeIsStoppedAndNeverAnswers) {
  fake("sleep 600\n");
  auto probes = service();
  std::atomic<bool> answered{false};
  auto abandon = probes->probe("https://v.test/gone", std::nullopt, [&](ProbeOutcome) { answered = true; });
  const pid_t group = pid_written_to(root_ / "yt-dlp.pid");
  ASSERT_GT(group, 0) << "the probe never started";
  abandon();
  EXPECT_TRUE(group_gone(group));
  wait_for([&] { return counts(*probes) == std::pair<std::size_t, std::size_t>{0, 0}; }, "the slot is free");
  EXPECT_FALSE(answered);
}

TEST_F(ProbeServiceTest, AtMostTwoRunAtOnceAndTheOthersWait) {
  const auto release = root_ / "release";
  fake("while [ ! -e \"" + release.string() + "\" ]; do sleep 0.02; done\necho '" + std::string(kPlaylist) + "'\n");
  auto probes = service();
  std::vector<std::future<ProbeOutcome>> answers;
  for (int i = 0; i < 3; ++i) {
    auto promise = std::make_shared<std::promise<ProbeOutcome>>();
    answers.push_back(promise->get_future());
    probes->probe("https://v.test/" + std::to_string(i), std::nullopt,
                  [promise](ProbeOutcome o) { promise->set_value(std::move(o)); });
  }
  wait_for([&] { return calls().size() == 2; }, "two probes started");
  EXPECT_EQ(counts(*probes), (std::pair<std::size_t, std::size_t>{1, 2}));
  EXPECT_EQ(calls().size(), 2u);
  std::ofstream(release).put('\n');
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(answer.get().kind, ProbeOutcome::Kind::summary);
  }
  EXPECT_EQ(calls().size(), 3u);
}

TEST_F(ProbeServiceTest, APlaylistsTitleForItsFolder) {
  fake("for last; do :; done\ncase \"$last\" in *list) echo '" + std::string(kPlaylist) + "' ;; *) echo '" +
       std::string(kVideo) + "' ;; esac\n");
  auto probes = service();
  EXPECT_EQ(probes->playlist_title("https://v.test/list", std::nullopt), "My list");
  EXPECT_EQ(probes->playlist_title("https://v.test/video", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace velmar::testing_job
