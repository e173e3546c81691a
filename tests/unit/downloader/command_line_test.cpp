/*
 * Checks the argument lists that ytdlp_arguments and job_run_arguments build for yt-dlp by
 * rebuilding each expected list from its parts and comparing whole vectors. An expected list is
 * kFixed, then the preset's own arguments, then any extra options, then "--output", the output
 * template, "--" and the URL; full_list assembles that shape for the preset table. The preset
 * table pins what each known name adds and shows that any other spelling adds nothing. The run
 * table covers a job's runs: a resumed run swaps the leading "--force-over" for "--continue", and
 * a pinned format appends "-f" and its value after the options. Further tests pass URLs that look
 * like options and check that they stay unchanged after the "--" marker.
 */
#include "downloader/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace velmar {
namespace {

using Args = std::vector<std::string>;

// The block each expected list opens with, in this order. Its first entry is the one a resumed run
// replaces, which is why JobRunTable copies it from begin() + 1. Each template is a single vector
// element, spaces and quotes included.
const Args kFixed = {
    "--force-over",
    "--lazy-playlist",
    "-j",
    "--newline",
    "--no-simulate",
    "--progress-template",
    "download:%(progress)j",
    "--print",
    "post_process:{\"status\": \"postprocessing\"}",
    "--print",
    "after_move:{\"status\": \"done\", \"path\": %(filepath)j}",
    "--progress",
};

// The --ppa value shared by the thumbnail presets. Both crop expressions pick the smaller of width
// and height, so a thumbnail is cut to a square before embedding: for 1280x720, width gt(ih,iw) is
// false and gives ih = 720, and height gt(iw,ih) is true and gives ih = 720, so the result is
// 720x720.
const std::string kCover =
    "EmbedThumbnail+ffmpeg_o:-c:v mjpeg -vf crop=\"'if(gt(ih,iw),iw,ih)':'if(gt(iw,ih),ih,iw)'\"";

// Expected list for a preset with no extra options and the default output template. Whatever the
// URL text is, it comes last, with "--" directly before it.
Args full_list(const Args& extras, const std::string& url) {
  Args out = kFixed;
  out.insert(out.end(), extras.begin(), extras.end());
  out.insert(out.end(), {"--output", "./out/%(title)s.%(ext)s", "--", url});
  return out;
}

// One preset row. The preset field is what the caller passes, with nullopt meaning no preset. The
// extras field is exactly what that preset must add between kFixed and "--output".
struct PresetCase {
  // Becomes the gtest parameter name, so it must be unique in the suite and use only letters,
  // digits and underscores.
  const char* name;
  std::optional<std::string> preset;
  Args extras;
};

class PresetTable : public testing::TestWithParam<PresetCase> {};

TEST_P(PresetTable, BuildsFixedArgumentsPresetOutputMarkerAndUrl) {
  const auto& c = GetParam();
  const std::string url = "https://media.test/watch?v=1&list=2";
  // The URL keeps its "?" and "&" untouched. Whole vectors are compared, so a wrong order fails
  // just as a wrong value does.
  EXPECT_EQ(ytdlp_arguments(url, c.preset), full_list(c.extras, url));
}

// After "absent", the rows show that lookup is an exact, case-sensitive match on the whole string.
// "MP3", " mp3", "mp3 ", the prefix "mp3all" and "mp3" with a trailing NUL all add nothing, just
// like an unknown or empty name. The NUL row is a four-byte string, so a comparison that stopped
// at the NUL would wrongly match "mp3".
INSTANTIATE_TEST_SUITE_P(
    AllPresets, PresetTable,
    testing::Values(
        PresetCase{"mp3", "mp3", {"-x", "--audio-format", "mp3"}},
        PresetCase{"ogg", "ogg", {"-x", "--audio-format", "vorbis"}},
        PresetCase{"mp4", "mp4", {"--recode-video", "mp4"}},
        PresetCase{"p720", "720p", {"-S", "height:720", "--recode-video", "mp4"}},
        PresetCase{"audio", "audio", {"-x"}},
        PresetCase{"video", "video", {}},
        PresetCase{"mp3meta", "mp3meta", {"-x", "--audio-format", "mp3", "--embed-metadata"}},
        PresetCase{"oggmeta", "oggmeta", {"-x", "--audio-format", "vorbis", "--embed-metadata"}},
        PresetCase{"mp3thumbnail", "mp3thumbnail",
                   {"-x", "--audio-format", "mp3", "--embed-thumbnail", "--convert-thumbnail",
                    "jpg", "--ppa", kCover}},
        PresetCase{"oggthumbnail", "oggthumbnail",
                   {"-x", "--audio-format", "vorbis", "--embed-thumbnail", "--convert-thumbnail",
                    "jpg", "--ppa", kCover}},
        PresetCase{"mp3allmeta", "mp3allmeta",
                   {"-x", "--audio-format", "mp3", "--embed-thumbnail", "--convert-thumbnail",
                    "jpg", "--ppa", kCover, "--embed-metadata"}},
        PresetCase{"oggallmeta", "oggallmeta",
                   {"-x", "--audio-format", "vorbis", "--embed-thumbnail", "--convert-thumbnail",
                    "jpg", "--ppa", kCover, "--embed-metadata"}},
        PresetCase{"sponsorblock", "sponsorblock",
                   {"-S", "height:1080", "--sponsorblock-remove", "sponsor", "--recode-video",
                    "mp4"}},
        PresetCase{"mp3sponsorblock", "mp3sponsorblock",
                   {"-x", "--audio-format", "mp3", "--sponsorblock-remove", "music_offtopic"}},
        PresetCase{"oggsponsorblock", "oggsponsorblock",
                   {"-x", "--audio-format", "vorbis", "--sponsorblock-remove", "music_offtopic"}},
        PresetCase{"absent", std::nullopt, {}},
        PresetCase{"unknown", "flac", {}},
        PresetCase{"empty", "", {}},
        PresetCase{"upper_case", "MP3", {}},
        PresetCase{"mixed_case", "Mp3Meta", {}},
        PresetCase{"leading_space", " mp3", {}},
        PresetCase{"trailing_space", "mp3 ", {}},
        PresetCase{"prefix_of_a_name", "mp3all", {}},
        PresetCase{"trailing_nul", std::string("mp3\0", 4), {}}),
    [](const testing::TestParamInfo<PresetCase>& info) { return info.param.name; });

// Each URL here would mean something else if read as an option or split on spaces. The list must
// keep it as one final element after "--", and an empty URL still takes that slot.
TEST(CommandLine, UrlStaysVerbatimAfterTheMarkerAndLast) {
  for (const std::string url : {"-x", "--exec=rm -rf ~", " https://media.test/a b ", ""}) {
    const auto args = ytdlp_arguments(url, "mp3");
    // The ASSERT ends the test before indexing from the back could read out of range.
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[args.size() - 2], "--");
    EXPECT_EQ(args.back(), url);
    EXPECT_EQ(args, full_list({"-x", "--audio-format", "mp3"}, url));
  }
}

// A job's runs: the first is the plain list, a resumed one continues instead
// of overwriting, and only a pinned format adds anything.
struct RunCase {
  std::string name;
  std::optional<std::string> preset;
  Args options;
  // nullopt marks a first run. A ResumedRun marks a resumed one: kPinned adds "-f" and its value,
  // while the default kUnpinned adds nothing.
  std::optional<ResumedRun> resumed;
  Args expected_head;  // what replaces kFixed's "--force-over"
  Args expected_tail;  // between the options and "--output"
};

class JobRunTable : public testing::TestWithParam<RunCase> {};

// The expected list is assembled from the same pieces the builder uses: the row's head, kFixed
// without its first entry, preset_arguments for the preset, the row's options and tail, then the
// output template, "--" and the URL.
TEST_P(JobRunTable, FirstRunIsUnchangedAndAResumedOneContinues) {
  const auto& c = GetParam();
  const std::string url = "https://media.test/watch?v=1";
  const std::string output = "./out/List/%(title)s.%(ext)s";
  Args expected = c.expected_head;
  // Skipping "--force-over", which expected_head supplies, means a first run and a resumed run
  // differ only in that opening entry and in the tail.
  expected.insert(expected.end(), kFixed.begin() + 1, kFixed.end());
  const auto preset = preset_arguments(c.preset);
  expected.insert(expected.end(), preset.begin(), preset.end());
  expected.insert(expected.end(), c.options.begin(), c.options.end());
  expected.insert(expected.end(), c.expected_tail.begin(), c.expected_tail.end());
  expected.insert(expected.end(), {"--output", output, "--", url});
  const auto args = job_run_arguments(url, c.preset, c.options, output, c.resumed);
  EXPECT_EQ(args, expected);
  // Only first runs have a matching four-argument ytdlp_arguments call, and this check keeps
  // job_run_arguments equal to it.
  if (!c.resumed) {
    EXPECT_EQ(args, ytdlp_arguments(url, c.preset, c.options, output));
  }
}

// A resumed run with no pinned format: it switches to "--continue" but adds no "-f".
const ResumedRun kUnpinned{};
// A resumed run pinned to a format string, which must reach the list verbatim as the value after
// "-f".
const ResumedRun kPinned{"137+140"};

// The fixed rows plus one resumed, pinned row for each name from preset_names, so every listed
// preset is covered. Because each name is appended to the test name, preset names must also be
// valid gtest name characters.
std::vector<RunCase> run_cases() {
  std::vector<RunCase> cases = {
      {"first_run", "mp3", {"-N", "4"}, std::nullopt, {"--force-over"}, {}},
      {"first_run_no_preset", std::nullopt, {}, std::nullopt, {"--force-over"}, {}},
      {"resumed_playlist", "mp3", {"-I", "1:3", "--ignore-errors"}, kUnpinned, {"--continue"}, {}},
      {"resumed_single_video", "720p", {"-S", "res:480"}, kPinned, {"--continue"}, {"-f", "137+140"}},
      {"resumed_no_preset_pinned", std::nullopt, {}, ResumedRun{"22"}, {"--continue"}, {"-f", "22"}},
  };
  for (auto name : preset_names()) {
    // The row has no options, so "-f" and its value must follow the preset's arguments directly.
    cases.push_back({"resumed_pinned_" + std::string(name), std::string(name), {}, kPinned, {"--continue"}, {"-f", "137+140"}});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Runs, JobRunTable, testing::ValuesIn(run_cases()),
                         [](const testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// With no preset and no options, the pin is followed immediately by "--output". A builder that
// located positions by searching for "--force-over" or "--output" would land on the URL instead.
TEST(CommandLine, ResumedRunLeavesAUrlSpelledLikeAFlagAlone) {
  for (const std::string url : {"--force-over", "--output"}) {
    const auto args = job_run_arguments(url, std::nullopt, {}, "./out/%(title)s.%(ext)s", kPinned);
    EXPECT_EQ(args.front(), "--continue");
    EXPECT_EQ(args.back(), url);
    // Only the URL may still read "--force-over". The fixed one must have been replaced by
    // "--continue", and the URL must not have been.
    EXPECT_EQ(std::count(args.begin(), args.end(), "--force-over"), url == "--force-over" ? 1 : 0);
    const auto pin = std::find(args.begin(), args.end(), "-f");
    ASSERT_NE(pin, args.end());
    // pin + 2 skips "-f" and its value. The find on the next line then proves that the first
    // "--output" in the list is the real one and not the URL spelled the same way.
    EXPECT_EQ(*(pin + 2), "--output");
    EXPECT_EQ(std::find(args.begin(), args.end(), "--output"), pin + 2);
  }
}

}  // namespace
}  // namespace velmar
