/*
 * Runs ProbeService against a fake yt-dlp shell script from JobTest. Each probe request is
 * answered through a callback with a ProbeOutcome, and the helpers turn that callback into a
 * future. The script first appends its arguments to a "calls" file, so the number of lines there
 * is the number of yt-dlp starts. That count shows whether an answer came from memory, whether a
 * waiting probe started, and whether anything started after a close. counts asks the service for
 * its number of waiting and running probes; both are reported through a callback.
 */
#include "downloader/probe_service.h"

#include "downloader/probe.h"
#include "job_fixture.h"

#include <gtest/gtest.h>

#include <stop_token>

#include <boost/json.hpp>

#include <future>

namespace velmar::testing_job {
namespace {

using namespace std::chrono_literals;

// A smallest video document: one video-only 720p format.
constexpr std::string_view kVideo =
    R"({"_type": "video", "id": "a", "title": "A clip", "duration": 12, "formats": [{"format_id": "1", "vcodec": "avc1", "acodec": "none", "height": 720}]})";
// A flat playlist with one URL entry and one null entry, used where only the kind or the title
// matters.
constexpr std::string_view kPlaylist =
    R"({"_type": "playlist", "id": "p", "title": "My list", "entries": [{"_type": "url", "url": "https://v.test/1", "title": "One"}, null]})";

/// The fake yt-dlp notes each start, then does what its script says.
class ProbeServiceTest : public JobTest {
 protected:
  // The script's first line records "$@", meaning every argument exactly as passed, so a test can
  // compare whole command lines.
  void fake(const std::string& body) {
    fake_ytdlp("echo \"$@\" >> \"" + (root_ / "calls").string() + "\"\n" + body);
  }

  // The defaults are 60 s per probe and two probes at once; tests that need a short deadline or a
  // single slot pass their own values.
  std::shared_ptr<ProbeService> service(std::chrono::milliseconds limit = 60s, std::size_t at_once = 2) {
    ProbeService::Settings settings;
    settings.time_limit = limit;
    settings.at_once = at_once;
    return ProbeService::start(settings);
  }

  /// The group of the fake started last, once it has said it.
  pid_t fake_group() { return pid_written_to(root_ / "yt-dlp.pid"); }

  // The promise is held by a shared_ptr copied into the callback, so it stays valid however long
  // the service keeps the callback. The wait is bounded at 60 s so that a lost answer fails the
  // test.
  static ProbeOutcome outcome_of(ProbeService& service, const std::string& url,
                                 std::optional<std::string> cookies = std::nullopt) {
    auto promise = std::make_shared<std::promise<ProbeOutcome>>();
    auto future = promise->get_future();
    service.probe(url, std::move(cookies), [promise](ProbeOutcome o) { promise->set_value(std::move(o)); });
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
    return future.get();
  }

  // A missing calls file gives an empty list, which stands for no start yet.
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

// The second request has the same link and browser and is answered with the same text without a
// second start. A request without cookies is a new start, so the remembered answers are kept per
// link and browser.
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

// The fake prints an unsupported-URL error on stderr and exits 1. The outcome carries that stderr
// line as its text together with a hint kind, and a refusal is not remembered: asking again starts
// yt-dlp again.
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

// The fake leaves a background sleep in its group, so a timed-out probe counts as stopped only
// when the whole group is gone.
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

// probe returns a function that abandons the request. Calling it must kill the running group, give
// the slot back (so counts reaches {0, 0}), and never call the callback.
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

// Every fake waits until the release file exists. Three requests with two slots leave two started
// and one waiting. After the release, all three answer with a summary and the third one starts,
// which makes three calls.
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

// The fake loops over its arguments to reach the last one, the URL, and prints the playlist only
// for a URL ending in "list". playlist_title returns the playlist's title, and nullopt for a
// video.
TEST_F(ProbeServiceTest, APlaylistsTitleForItsFolder) {
  fake("for last; do :; done\ncase \"$last\" in *list) echo '" + std::string(kPlaylist) + "' ;; *) echo '" +
       std::string(kVideo) + "' ;; esac\n");
  auto probes = service();
  EXPECT_EQ(probes->playlist_title("https://v.test/list", std::nullopt), "My list");
  EXPECT_EQ(probes->playlist_title("https://v.test/video", std::nullopt), std::nullopt);
}

// yt-dlp prints its answer as one line; however it comes, no more than the
// cap is read, and the probe fails even when yt-dlp ends well.
TEST_F(ProbeServiceTest, AnAnswerOverTheCapIsNeverReadWhole) {
  // xs makes a shell command that writes count "x" bytes with no line end. The three cases are:
  // one valid JSON line whose title alone is the cap, so the line is over it; a line over the cap
  // that never ends while the fake keeps running; and many 4096-byte lines that add up to more
  // than the cap. Each must fail with the same message and leave no process of its group.
  constexpr std::size_t kCap = 64 * 1024 * 1024;
  const auto xs = [](std::size_t count) {
    return "head -c " + std::to_string(count) + " /dev/zero | tr '\\0' x";
  };
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a valid document in one line, and a clean exit",
       "printf '{\"_type\": \"video\", \"id\": \"a\", \"title\": \"'; " + xs(kCap) + "; printf '\"}\\n'\n"},
      {"a line that never ends", xs(kCap + 1) + "\nexec sleep 600\n"},
      {"many lines together over the cap", xs(kCap + 1) + " | fold -w 4096\n"},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    // The old pid file is removed so that fake_group waits for this run's group and not the one
    // from the case before.
    std::filesystem::remove(root_ / "yt-dlp.pid");
    fake(body);
    auto probes = service();
    const ProbeOutcome outcome = outcome_of(*probes, "https://v.test/huge");
    EXPECT_EQ(outcome.kind, ProbeOutcome::Kind::failed);
    EXPECT_EQ(outcome.text, "yt-dlp's answer was larger than 64 MiB.");
    EXPECT_TRUE(group_gone(fake_group()));
  }
}

// Memory holds the newest summaries only, as many and as large as allowed.
TEST_F(ProbeServiceTest, RememberedSummariesAreBoundedInCountAndBytes) {
  // summary_bytes is measured with the same functions the service uses, so the byte limit of 2.5
  // summaries holds exactly two. The count case allows two and ample bytes. Each case starts with
  // an empty calls file.
  fake("echo '" + std::string(kVideo) + "'\n");
  const std::size_t summary_bytes = probe_summary_json(summarize_probe(boost::json::parse(kVideo))).size();
  struct Case {
    const char* name;
    std::size_t at_most;
    std::size_t bytes;
  };
  const std::vector<Case> cases = {
      {"by count", 2, 1024 * 1024},
      {"by bytes", 64, 2 * summary_bytes + summary_bytes / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(root_ / "calls");
    ProbeService::Settings settings;
    settings.remembered_at_most = c.at_most;
    settings.remembered_bytes = c.bytes;
    auto probes = ProbeService::start(settings);
    for (const char* url : {"https://v.test/1", "https://v.test/2", "https://v.test/3"})
      ASSERT_EQ(outcome_of(*probes, url).kind, ProbeOutcome::Kind::summary);
    ASSERT_EQ(calls().size(), 3u);
    outcome_of(*probes, "https://v.test/3");
    EXPECT_EQ(calls().size(), 3u) << "the newest is remembered";
    outcome_of(*probes, "https://v.test/2");
    EXPECT_EQ(calls().size(), 3u) << "the one before it too";
    outcome_of(*probes, "https://v.test/1");
    EXPECT_EQ(calls().size(), 4u) << "the oldest was dropped";
  }
}

// When the window closes no yt-dlp may outlive the program, nor a job wait
// for a probe's answer.
TEST_F(ProbeServiceTest, CloseNowStopsEveryProbeAndStartsNoOther) {
  fake("sleep 600\n");
  auto probes = service(60s, 1);
  auto title = std::async(std::launch::async, [&] { return probes->playlist_title("https://v.test/list", std::nullopt); });
  const pid_t group = fake_group();
  ASSERT_GT(group, 0) << "the probe never started";
  auto waiting = std::make_shared<std::promise<ProbeOutcome>>();
  auto waiting_answer = waiting->get_future();
  probes->probe("https://v.test/waiting", std::nullopt, [waiting](ProbeOutcome o) { waiting->set_value(std::move(o)); });
  wait_for([&] { return counts(*probes) == std::pair<std::size_t, std::size_t>{1, 1}; }, "one runs, one waits");

  probes->close_now();
  EXPECT_TRUE(group_gone(group));
  EXPECT_TRUE(eventually([&] { return title.wait_for(0s) == std::future_status::ready; }))
      << "the job is still waiting for its title";
  ASSERT_EQ(waiting_answer.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(waiting_answer.get().kind, ProbeOutcome::Kind::failed);
  const ProbeOutcome later = outcome_of(*probes, "https://v.test/later");
  EXPECT_EQ(later.kind, ProbeOutcome::Kind::failed);
  EXPECT_EQ(calls().size(), 1u) << "a probe started after the close";
  EXPECT_EQ(title.get(), std::nullopt);
}

// A job cancelled while it waits for its playlist's title: the lookup
// returns at once and its yt-dlp is stopped, long before the time limit.
TEST_F(ProbeServiceTest, AStoppedTitleLookupReturnsAtOnceAndStopsItsProbe) {
  fake("sleep 600\n");
  auto probes = service(600s, 1);
  std::stop_source stop;
  auto title = std::async(std::launch::async,
                          [&] { return probes->playlist_title("https://v.test/list", std::nullopt, stop.get_token()); });
  const pid_t group = fake_group();
  ASSERT_GT(group, 0) << "the probe never started";
  stop.request_stop();
  EXPECT_TRUE(eventually([&] { return title.wait_for(0s) == std::future_status::ready; }))
      << "the lookup still waits for its probe";
  EXPECT_EQ(title.get(), std::nullopt);
  EXPECT_TRUE(group_gone(group));
  wait_for([&] { return counts(*probes) == std::pair<std::size_t, std::size_t>{0, 0}; }, "the slot is free again");
}

}  // namespace
}  // namespace velmar::testing_job
