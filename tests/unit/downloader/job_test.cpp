/*
 * Runs whole download jobs against a fake yt-dlp shell script that the fixture installs, then
 * checks what the job published. Each run yields the snapshots of the task table, the console
 * text, the URLs passed to the notifier and whether the job finished in time. describe_all,
 * history and final_task turn those snapshots into short strings. The script's standard output
 * drives the tasks: JSON info objects, then status objects. Its standard error becomes the failure
 * reason, and results are expected in the out folder under the working directory. The last two
 * cases call register_entry and report_progress directly.
 */
#include "downloader/job.h"
#include "downloader/process.h"

#include "downloader/command_line.h"
#include "job_fixture.h"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace velmar::testing_job {
namespace {

using Strings = std::vector<std::string>;

// The query holds ? and &, so the argument check further down shows that the URL reaches yt-dlp as
// one intact argument.
const std::string kUrl = "https://media.test/watch?v=1&t=2";

// One element per line, with the newline removed. A file that cannot be opened gives an empty
// list.
std::vector<std::string> read_lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(JobTest, OneVideoGoesThroughEveryStateAndEndsInOut) {
  fake_ytdlp(R"SH(printf '%s\n' "$@" > "$(pwd -P)/args.txt"
echo '{"_type": "video", "original_url": "https://v.test/1", "title": "Clip \"1\"", "thumbnail": "https://v.test/1.jpg"}'
echo '[download] not JSON'
echo '{"status": "downloading", "downloaded_bytes": 256, "total_bytes": 1024}'
echo '{"status": "downloading", "downloaded_bytes": 1024, "total_bytes": 1024}'
echo '{"status": "finished", "downloaded_bytes": 1024, "total_bytes": 1024}'
echo '{"status": "postprocessing"}'
: > out/clip.mp4
printf '{"status": "done", "path": "%s/out/clip.mp4"}\n' "$(pwd -P)"
echo 'WARNING: Falling back on generic information extractor' >&2
)SH");
  const JobRun run = this->run(kUrl, "mp3");
  ASSERT_TRUE(run.finished);

  // The root stays EXTRACTING while its video moves on, and it is removed when the job ends. The
  // non-JSON line and the finished status add no snapshot. The result shows as clip.mp4, its path
  // relative to out.
  EXPECT_EQ(describe_all(run), (Strings{
                                   "#0 NEW",
                                   "#0 EXTRACTING",
                                   "#0 EXTRACTING | #1 NEW",
                                   "#0 EXTRACTING | #1 DOWNLOADING 0.25",
                                   "#0 EXTRACTING | #1 DOWNLOADING 1.0",
                                   "#0 EXTRACTING | #1 POST_PROCESSING",
                                   "#0 EXTRACTING | #1 COMPLETE clip.mp4",
                                   "#1 COMPLETE clip.mp4",
                               }));
  const auto root = run.tables.front().at(run.root_id);
  EXPECT_EQ(root.videoUrl, kUrl);
  EXPECT_EQ(root.title, std::nullopt);
  const auto video = final_task(run, 1);
  ASSERT_TRUE(video);
  EXPECT_EQ(video->videoUrl, "https://v.test/1");
  EXPECT_EQ(video->title, "Clip \"1\"");
  EXPECT_EQ(video->thumbnail, "https://v.test/1.jpg");

  // Only the start and success lines reach the console; the WARNING on standard error is not shown
  // after a clean exit.
  EXPECT_EQ(run.console, "Downloading: " + kUrl + "\nSuccessfully converted: " + kUrl + "\n");
  EXPECT_EQ(run.notified, Strings{kUrl});
  // Run where we run, with the full argument list.
  EXPECT_EQ(read_lines(work_ / "args.txt"), ytdlp_arguments(kUrl, "mp3"));
}

TEST_F(JobTest, PlaylistAnnouncedOneEntryAtATime) {
  // Entries of a page with several <video> elements: no "original_url".
  std::string script = "dir=$(pwd -P)\n";
  for (const char* name : {"a", "b", "c"}) {
    const std::string n = name;
    // Each entry gives url and webpage_url but no original_url, and the task takes url, as the
    // videoUrl check below shows.
    script += "echo '{\"_type\": \"video\", \"url\": \"https://m.test/" + n +
              ".mp4\", \"webpage_url\": \"https://m.test/page\", \"title\": \"Page " + n + "\"}'\n"
              "echo '{\"status\": \"downloading\", \"downloaded_bytes\": 1, \"total_bytes\": 4}'\n"
              "echo '{\"status\": \"postprocessing\"}'\n"
              ": > out/" + n + ".mp4\n"
              "printf '{\"status\": \"done\", \"path\": \"%s/out/" + n + ".mp4\"}\\n' \"$dir\"\n";
  }
  fake_ytdlp(script);
  const JobRun run = this->run(kUrl, std::nullopt);
  ASSERT_TRUE(run.finished);

  // Status lines between two information lines belong to the earlier video.
  for (int k = 1; k <= 3; ++k) {
    const std::string file = std::string(1, static_cast<char>('a' + k - 1)) + ".mp4";
    SCOPED_TRACE(file);
    // A "-" marks a snapshot without the task, and progress of 1 byte out of 4 shows as 0.25.
    EXPECT_EQ(history(run, k),
              (Strings{"-", "NEW", "DOWNLOADING 0.25", "POST_PROCESSING", "COMPLETE " + file}));
    const auto task = final_task(run, k);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->videoUrl, "https://m.test/" + file);
    EXPECT_EQ(task->title, "Page " + std::string(1, file[0]));
  }
  EXPECT_EQ(history(run, 0), (Strings{"NEW", "EXTRACTING", "-"}));
  EXPECT_EQ(describe(run.tables.back(), run.root_id),
            "#1 COMPLETE a.mp4 | #2 COMPLETE b.mp4 | #3 COMPLETE c.mp4");
  EXPECT_EQ(run.notified, Strings{kUrl});
}

TEST_F(JobTest, PlaylistAnnouncedAsOneObjectWithEntries) {
  fake_ytdlp(R"SH(echo '{"_type": "playlist", "title": "List", "entries": [{"original_url": "https://v.test/1", "title": "One"}, {"original_url": "https://v.test/2", "title": "Two"}, {"original_url": "https://v.test/3", "title": "Three"}]}'
echo '{"status": "downloading", "downloaded_bytes": 1, "total_bytes": 2}'
)SH");
  const JobRun run = this->run(kUrl, std::nullopt);
  ASSERT_TRUE(run.finished);

  // Each entry of the one object becomes a NEW task in order, and the status line that follows
  // goes to the last of them, #3 (1 of 2 bytes, so 0.5). At the end only the root is removed, and
  // #1 and #2 stay NEW.
  EXPECT_EQ(describe_all(run), (Strings{
                                   "#0 NEW",
                                   "#0 EXTRACTING",
                                   "#0 EXTRACTING | #1 NEW",
                                   "#0 EXTRACTING | #1 NEW | #2 NEW",
                                   "#0 EXTRACTING | #1 NEW | #2 NEW | #3 NEW",
                                   "#0 EXTRACTING | #1 NEW | #2 NEW | #3 DOWNLOADING 0.5",
                                   "#1 NEW | #2 NEW | #3 DOWNLOADING 0.5",
                               }));
  EXPECT_EQ(final_task(run, 2)->title, "Two");
  EXPECT_EQ(final_task(run, 3)->videoUrl, "https://v.test/3");
}

TEST_F(JobTest, LineThatIsNotUtf8EndsTheReading) {
  // After the bad line the fake keeps writing far more than a pipe holds;
  // it must still be drained and the run end normally.
  fake_ytdlp(R"SH(echo '{"_type": "video", "original_url": "https://v.test/1"}'
echo '{"status": "downloading", "downloaded_bytes": 1, "total_bytes": 2}'
printf '{"title": "caf\351"}\n'
echo '{"status": "downloading", "downloaded_bytes": 2, "total_bytes": 2}'
echo '{"_type": "video", "original_url": "https://v.test/2"}'
head -c 1000000 /dev/zero | tr '\0' x
echo
echo '{"status": "postprocessing"}'
)SH");
  const JobRun run = this->run(kUrl, std::nullopt);
  ASSERT_TRUE(run.finished);

  // Reading stops at the line that is not UTF-8. The 2-of-2 status, the second video and the
  // postprocessing status are never applied, so #1 stays at 0.5. The process still exits 0, so the
  // job reports success and notifies.
  EXPECT_EQ(describe(run.tables.back(), run.root_id), "#1 DOWNLOADING 0.5");
  EXPECT_EQ(history(run, 0), (Strings{"NEW", "EXTRACTING", "-"}));
  EXPECT_EQ(run.console, "Downloading: " + kUrl + "\nSuccessfully converted: " + kUrl + "\n");
  EXPECT_EQ(run.notified, Strings{kUrl});
}

TEST_F(JobTest, DonePathOutsideOutCompletesWithoutResultPath) {
  fake_ytdlp(R"SH(echo '{"_type": "video", "original_url": "https://v.test/1"}'
: > elsewhere.mp4
printf '{"status": "done", "path": "%s/elsewhere.mp4"}\n' "$(pwd -P)"
)SH");
  const JobRun run = this->run(kUrl, std::nullopt);
  ASSERT_TRUE(run.finished);
  // A done path outside out still completes the task, but no file name follows COMPLETE.
  EXPECT_EQ(history(run, 1), (Strings{"-", "NEW", "COMPLETE"}));
}

TEST_F(JobTest, FailedRunPrintsStandardErrorAsTheReason) {
  const struct {
    const char* name;
    std::string script;
    std::string reason;
  } cases[] = {
      {"exit code", "printf 'ERROR: [generic] Unsupported URL: x\\nsecond line\\n' >&2\nexit 1\n",
       "ERROR: [generic] Unsupported URL: x\nsecond line\n"},
      {"not UTF-8", "printf 'ERROR: caf\\351\\n' >&2\nexit 2\n", "Unknown error!"},
      {"signal", "printf 'partial' >&2\nkill -KILL $$\n", "partial"},
      {"no text", "exit 1\n", ""},
  };
  // The reason is standard error as written, newlines included. Text that is not UTF-8 becomes
  // Unknown error!, a signal still shows what was written before it, and no text leaves the reason
  // empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ytdlp(c.script);
    const JobRun run = this->run(kUrl, std::nullopt);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.console,
              "Downloading: " + kUrl + "\nFailed to download " + kUrl + ": " + c.reason + ".\n");
    // The root ends absent: the last snapshot is an empty table, so describe gives an empty
    // string.
    EXPECT_EQ(describe_all(run), (Strings{"#0 NEW", "#0 EXTRACTING", ""}));
    EXPECT_TRUE(run.notified.empty());
  }
}

TEST_F(JobTest, AnErrorInsideTheJobIsReportedLikeAFailedDownload) {
  // Whatever throws inside a job stays in it: the user gets the failure
  // line, and the program (here: the test) goes on.
  fake_ytdlp("exit 0\n");
  notifier_fails_with_ = "the bus went away";
  const JobRun run = this->run(kUrl, std::nullopt);
  ASSERT_TRUE(run.finished);
  // The fake exits 0, so the success line is printed and the URL recorded. The notifier's error
  // then adds a failure line carrying its message.
  EXPECT_EQ(run.console, "Downloading: " + kUrl + "\nSuccessfully converted: " + kUrl + "\nFailed to download " +
                             kUrl + ": the bus went away.\n");
  EXPECT_EQ(run.notified, Strings{kUrl});
}

TEST_F(JobTest, MissingYtdlpFailsTheRootTask) {
  ::setenv("PATH", bin_.c_str(), 1);  // no yt-dlp in it
  const JobRun run = this->run(kUrl, std::nullopt);
  ASSERT_TRUE(run.finished);
  // Starting yt-dlp fails with ENOENT. Unlike a failed run, the root is left FAILED in the last
  // snapshot rather than removed.
  EXPECT_EQ(run.console, "Downloading: " + kUrl + "\nFailed to download " + kUrl +
                             ": No such file or directory (os error 2).\n");
  EXPECT_EQ(describe_all(run), (Strings{"#0 NEW", "#0 EXTRACTING", "#0 FAILED"}));
  EXPECT_TRUE(run.notified.empty());
}

TEST_F(JobTest, OutputFolderThatCannotBeCreatedLeavesTheRootNew) {
  std::ofstream("out") << "a file where the folder should be";
  fake_ytdlp(": > \"$(pwd -P)/ran\"\n");
  const JobRun run = this->run(kUrl, std::nullopt);
  ASSERT_TRUE(run.finished);
  // A file named out makes folder creation fail with EEXIST. The job stops before EXTRACTING and
  // before starting the script, as the absent ran marker confirms.
  EXPECT_EQ(run.console, "Downloading: " + kUrl +
                             "\nFailed to create output directory: File exists (os error 17)\n");
  EXPECT_EQ(describe_all(run), Strings{"#0 NEW"});
  EXPECT_FALSE(fs::exists(work_ / "ran"));
}

TEST_F(JobTest, MegabytesOnStandardErrorNeverStallTheLines) {
  // Each megabyte alone overflows a pipe: without draining, the fake blocks
  // before its next line and the job never ends.
  std::string script = "echo '{\"_type\": \"video\", \"original_url\": \"https://v.test/1\"}'\n";
  for (int i = 1; i <= 5; ++i) {
    script += "head -c 1000000 /dev/zero | tr '\\0' e >&2\n"
              "echo '{\"status\": \"downloading\", \"downloaded_bytes\": " + std::to_string(i) +
              ", \"total_bytes\": 5}'\n";
  }
  script += "exit 1\n";
  fake_ytdlp(script);
  // The 30-second limit turns a stalled job into finished being false instead of a run that never
  // returns.
  const JobRun run = this->run(kUrl, std::nullopt, 30s);
  ASSERT_TRUE(run.finished) << "the job stalled";
  std::cout << "[ measured ] 5 MB on standard error: " << run.elapsed.count() << " ms\n";

  EXPECT_EQ(history(run, 1), (Strings{"-", "NEW", "DOWNLOADING 0.2", "DOWNLOADING 0.4",
                                      "DOWNLOADING 0.6", "DOWNLOADING 0.8", "DOWNLOADING 1.0"}));
  const std::string expected = "Downloading: " + kUrl + "\nFailed to download " + kUrl + ": " +
                               std::string(kStderrKept, 'e') + ".\n";
  // Only kStderrKept bytes of the five megabytes are kept for the reason. Comparing with == and
  // streaming only sizes keeps a failure message from printing megabytes.
  EXPECT_TRUE(run.console == expected) << "console held " << run.console.size() << " bytes, not "
                                       << expected.size();
}

TEST_F(JobTest, RegisterEntryTakesFreshIdsAndFallsBackToTheGivenUrl) {
  const auto info = boost::json::parse(
      R"({"original_url": "https://v.test/1", "title": "One", "thumbnail": "https://v.test/1.jpg"})");
  const auto first = register_entry(info.as_object(), kUrl, registry(), executor());
  const auto second = register_entry(boost::json::object{{"title", "Two"}}, kUrl, registry(),
                                     executor());
  // Two calls in a row take consecutive ids.
  EXPECT_EQ(std::stoull(second), std::stoull(first) + 1);

  const auto tables = flush();
  ASSERT_FALSE(tables.empty());
  const auto& table = tables.back();
  EXPECT_EQ(table.at(first), (VelmarTask{TaskStatus::NEW, "https://v.test/1", "One",
                                         "https://v.test/1.jpg", std::nullopt, std::nullopt}));
  // Without original_url the task falls back to the URL passed in, and a missing thumbnail stays
  // empty.
  EXPECT_EQ(table.at(second), (VelmarTask{TaskStatus::NEW, kUrl, "Two", std::nullopt,
                                          std::nullopt, std::nullopt}));
}

TEST_F(JobTest, ReportProgressDropsQuietlyWhenExecutorOrRegistryIsGone) {
  RuntimeHandle gone_executor;
  Address<VelmarUpdateMessage> gone_registry;
  {
    // The runtime and registry are made inside this block, so only the handle and the address
    // built from them outlive it.
    auto runtime = std::make_shared<Runtime>();
    gone_executor = RuntimeHandle(runtime);
    auto registry = std::make_shared<VelmarState>(broker_);
    gone_registry = Address<VelmarUpdateMessage>(RuntimeHandle(backend_), registry);
  }
  report_progress(VelmarUpdateMessage::New{"gone-executor", kUrl, std::nullopt, std::nullopt},
                  registry(), gone_executor);
  report_progress(VelmarUpdateMessage::New{"gone-registry", kUrl, std::nullopt, std::nullopt},
                  gone_registry, executor());
  report_progress(VelmarUpdateMessage::New{"kept", kUrl, std::nullopt, std::nullopt}, registry(),
                  executor());
  const auto tables = flush();
  // The two messages sent through the gone targets are dropped without throwing. Only kept
  // arrives, in one flushed table.
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables.back().size(), 1u);
  EXPECT_TRUE(tables.back().contains("kept"));
}

}  // namespace
}  // namespace velmar::testing_job
