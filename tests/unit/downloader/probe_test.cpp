/*
 * Checks the probe command line and the summary built from yt-dlp's JSON document. probe_arguments
 * builds the arguments: "--ignore-config", "--no-update", "-J" and "--flat-playlist", then
 * "--cookies-from-browser" with a browser only when it is accepted, then "--" and the URL.
 * summarize_probe reduces a parsed document to a ProbeSummary, and probe_summary_json writes it
 * out as camelCase JSON. Recorded documents are read from the probe folder under
 * VELMAR_TEST_DATA_DIR and compared as exact text; small inline documents test one rule each.
 */
#include "downloader/probe.h"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velmar {
namespace {

using Args = std::vector<std::string>;

// -J prints one JSON document and downloads nothing, and --flat-playlist lists a playlist's
// entries without resolving each one.
TEST(ProbeArguments, PrintOneDocumentWithoutDownloading) {
  EXPECT_EQ(probe_arguments("https://media.test/v", std::nullopt),
            (Args{"--ignore-config", "--no-update", "-J", "--flat-playlist", "--", "https://media.test/v"}));
  EXPECT_EQ(probe_arguments("https://media.test/v", "firefox"),
            (Args{"--ignore-config", "--no-update", "-J", "--flat-playlist", "--cookies-from-browser", "firefox",
                  "--", "https://media.test/v"}));
}

// When the browser value is not accepted, the whole cookie option pair is left out rather than the
// probe being refused.
TEST(ProbeArguments, KeepUncheckedTextOutOfOptions) {
  // A URL that looks like an option stays after "--"; a browser name that
  // wasn't checked never reaches yt-dlp.
  EXPECT_EQ(probe_arguments("--exec=rm", "firefox:/tmp/profile"),
            (Args{"--ignore-config", "--no-update", "-J", "--flat-playlist", "--", "--exec=rm"}));
}

// A missing file reads as empty text, so the empty check turns a wrong data path into a named
// failure instead of a parse error.
std::string recorded(const std::string& name) {
  std::ifstream in(std::string(VELMAR_TEST_DATA_DIR) + "/probe/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << name;
  return text.str();
}

struct RecordedCase {
  const char* name;
  std::string file;
  std::string summary;
};

class RecordedProbe : public testing::TestWithParam<RecordedCase> {};

// The comparison is on serialised text, so key order and number form matter: an integer duration
// stays 61, while a fractional one comes out as 6.15E1.
TEST_P(RecordedProbe, SummarizesWhatAPersonChoosesFrom) {
  const ProbeSummary summary = summarize_probe(boost::json::parse(recorded(GetParam().file)));
  EXPECT_EQ(probe_summary_json(summary), GetParam().summary);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, RecordedProbe,
    testing::Values(
        // Storyboards and a height given as text are no qualities; 1080 comes
        // twice; "live_chat", a language without tracks and one a download
        // couldn't ask for are left out.
        RecordedCase{"video", "video.json",
                     R"({"kind":"video","title":"Clip: \"Live\" / 2024",)"
                     R"("thumbnail":"https://i.ytimg.test/vi/dQw4w9WgXcQ/maxresdefault.jpg","duration":212,)"
                     R"("uploader":"Uploader","webpageUrl":"https://www.youtube.com/watch?v=dQw4w9WgXcQ",)"
                     R"("live":null,"heights":[2160,1080,720,360,144],"audioOnly":true,"subtitles":["en","de"],)"
                     R"("automaticSubtitles":["en-orig","en","zh-Hans"],"entries":[],"count":null})"},
        // The null entry keeps its place: the third entry is item 3.
        RecordedCase{"flat_playlist", "playlist.json",
                     R"({"kind":"playlist","title":"Mix 2024","thumbnail":"https://i.ytimg.test/pl/large.jpg",)"
                     R"("duration":null,"uploader":"Channel",)"
                     R"("webpageUrl":"https://www.youtube.com/playlist?list=PLabc","live":null,"heights":[],)"
                     R"("audioOnly":false,"subtitles":[],"automaticSubtitles":[],"entries":[)"
                     R"({"index":1,"title":"First","duration":61,"url":"https://www.youtube.com/watch?v=a1"},)"
                     R"({"index":3,"title":"Third","duration":6.15E1,"url":"https://www.youtube.com/watch?v=a3"},)"
                     R"({"index":4,"title":null,"duration":null,"url":"https://media.test/fourth.m3u8"}],"count":4})"},
        // Formats without codecs or heights: nothing to choose, nothing invented.
        RecordedCase{"generic_hls", "generic-hls.json",
                     R"({"kind":"video","title":"stream","thumbnail":null,"duration":null,"uploader":null,)"
                     R"("webpageUrl":"https://media.test/live/stream.m3u8","live":null,"heights":[],)"
                     R"("audioOnly":false,"subtitles":[],"automaticSubtitles":[],"entries":[],"count":null})"},
        RecordedCase{"live", "live.json",
                     R"({"kind":"video","title":"Launch, live","thumbnail":"https://i.ytimg.test/live1/hq.jpg",)"
                     R"("duration":null,"uploader":"Space","webpageUrl":"https://www.youtube.com/watch?v=live1",)"
                     R"("live":"is_live","heights":[720,144],"audioOnly":false,"subtitles":[],)"
                     R"("automaticSubtitles":[],"entries":[],"count":null})"},
        RecordedCase{"upcoming", "upcoming.json",
                     R"({"kind":"video","title":"Premiere","thumbnail":null,"duration":null,"uploader":"Studio",)"
                     R"("webpageUrl":"https://www.youtube.com/watch?v=soon1","live":"is_upcoming","heights":[],)"
                     R"("audioOnly":false,"subtitles":[],"automaticSubtitles":[],"entries":[],"count":null})"},
        RecordedCase{"every_field_missing", "empty.json",
                     R"({"kind":"video","title":null,"thumbnail":null,"duration":null,"uploader":null,)"
                     R"("webpageUrl":null,"live":null,"heights":[],"audioOnly":false,"subtitles":[],)"
                     R"("automaticSubtitles":[],"entries":[],"count":null})"}),
    [](const testing::TestParamInfo<RecordedCase>& info) { return info.param.name; });

ProbeSummary summary_of(std::string_view document) { return summarize_probe(boost::json::parse(document)); }

// Without playlist_count, the count is the length of entries with nulls included, so three. Null
// entries are dropped from the list, but each kept entry keeps its 1-based position as its index,
// which is 2 here.
TEST(SummarizeProbe, CountsEntriesWithoutAPlaylistCount) {
  const auto summary = summary_of(R"({"_type":"playlist","entries":[null,{"url":"u2"},null]})");
  EXPECT_EQ(summary.count, 3);
  ASSERT_EQ(summary.entries.size(), 1u);
  EXPECT_EQ(summary.entries[0], (ProbeEntry{2, std::nullopt, std::nullopt, "u2"}));
}

// With no entries key there is no count at all. A negative playlist_count is ignored, and the
// empty entries list gives 0.
TEST(SummarizeProbe, PlaylistWithoutEntriesHasNoCount) {
  EXPECT_EQ(summary_of(R"({"_type":"playlist","title":"p"})").count, std::nullopt);
  EXPECT_EQ(summary_of(R"({"_type":"playlist","playlist_count":-1,"entries":[]})").count, 0);
}

// For a video, entries and playlist_count are ignored even when present.
TEST(SummarizeProbe, VideoHasNoEntriesOrCount) {
  const auto summary = summary_of(R"({"_type":"video","entries":[{"url":"u"}],"playlist_count":5})");
  EXPECT_TRUE(summary.entries.empty());
  EXPECT_EQ(summary.count, std::nullopt);
}

// live_status decides before is_live: "was_live" gives null even when is_live is true, and is_live
// is used only when live_status is absent.
TEST(SummarizeProbe, LiveOnlyForLiveOrUpcoming) {
  EXPECT_EQ(summary_of(R"({"live_status":"was_live","is_live":true})").live, std::nullopt);
  EXPECT_EQ(summary_of(R"({"live_status":"post_live"})").live, std::nullopt);
  EXPECT_EQ(summary_of(R"({"is_live":true})").live, "is_live");
  EXPECT_EQ(summary_of(R"({"is_live":false})").live, std::nullopt);
}

// Each field with the wrong JSON type is read as missing, and so is a document that is not an
// object, such as an array or null; all of these give a default ProbeSummary.
TEST(SummarizeProbe, WrongTypesCountAsMissing) {
  const auto summary = summary_of(
      R"({"_type":7,"title":["t"],"thumbnail":1,"thumbnails":"x","duration":"212","uploader":{},)"
      R"("webpage_url":null,"formats":{"height":720},"subtitles":["en"],"automatic_captions":null})");
  EXPECT_EQ(summary, ProbeSummary{});
  EXPECT_EQ(summary_of("[1,2]"), ProbeSummary{});
  EXPECT_EQ(summary_of("null"), ProbeSummary{});
}

// A negative duration becomes null, while zero is kept as a real length.
TEST(SummarizeProbe, DurationsThatAreNoLengthAreNull) {
  EXPECT_EQ(summary_of(R"({"duration":-5})").duration, std::nullopt);
  EXPECT_EQ(summary_of(R"({"duration":0})").duration, 0.0);
}

TEST(SummarizeProbe, AudioNeedsAnAudioCodec) {
  // vcodec "none" alone may be a picture; an audio codec makes it sound.
  EXPECT_FALSE(summary_of(R"({"formats":[{"vcodec":"none"}]})").audio_only);
  EXPECT_FALSE(summary_of(R"({"formats":[{"vcodec":"none","acodec":"mp4a","ext":"mhtml"}]})").audio_only);
  EXPECT_TRUE(summary_of(R"({"formats":[{"vcodec":"none","acodec":"opus"}]})").audio_only);
  // A stream of unknown codecs with a height is a video quality.
  EXPECT_EQ(summary_of(R"({"formats":[{"height":480},{"height":0},{"height":480.5}]})").heights, std::vector<int>{480});
}

}  // namespace
}  // namespace velmar
