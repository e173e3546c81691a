/*
 * Checks the rules for recognising what a stopped download left in its output folder.
 * is_partial_file_of takes a stem, which is a predicted file name without its extension, and a
 * file name, and says whether that file belongs to the stopped download. partial_stem gets that
 * stem from a yt-dlp info object. pinned_format gets the format id that a resumed run may reuse.
 * The first two are driven by tables of cases, each named so that a failure points at its row.
 */
#include "downloader/partial_files.h"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <string>

namespace velmar {
namespace {

// One row of a table: a name that becomes the test's suffix, the stem of the stopped download, a
// file name found beside it, and whether the function must claim that file.
struct PartialCase {
  const char* name;
  std::string stem;
  std::string file_name;
  bool partial;
};

class PartialFile : public testing::TestWithParam<PartialCase> {};

// Each row runs on its own, so the name of a failing case says which rule broke.
TEST_P(PartialFile, IsTheStoppedDownloadsOwn) {
  EXPECT_EQ(is_partial_file_of(GetParam().stem, GetParam().file_name), GetParam().partial);
}

// Names that must be claimed. After the stem and a dot there is either an extension followed by a
// download marker (.part, .ytdl, .part-FragN, or both), a format id such as f137 or f251-drc ahead
// of the extension, a .temp. name, or a subtitle language ahead of a subtitle extension with
// .part. The stem is compared literally: brackets, plus, question mark, dollar, dot and star in it
// match only themselves, and dots inside the stem, as in "Vol. 2.5", do not end it early.
INSTANTIATE_TEST_SUITE_P(
    Left, PartialFile,
    testing::Values(PartialCase{"part", "Clip", "Clip.mp4.part", true},
                    PartialCase{"fragment_state", "Clip", "Clip.mp4.ytdl", true},
                    PartialCase{"fragment", "Clip", "Clip.mp4.part-Frag12", true},
                    PartialCase{"fragment_part", "Clip", "Clip.mp4.part-Frag12.part", true},
                    PartialCase{"merge_input", "Clip", "Clip.f137.mp4", true},
                    PartialCase{"merge_input_with_suffix", "Clip", "Clip.f251-drc.webm", true},
                    PartialCase{"merge_input_part", "Clip", "Clip.f137.mp4.part", true},
                    PartialCase{"merge_input_state", "Clip", "Clip.f137.mp4.ytdl", true},
                    PartialCase{"merge_input_fragment", "Clip", "Clip.f251.webm.part-Frag3.part", true},
                    PartialCase{"postprocessor_temp", "Clip", "Clip.temp.mp4", true},
                    PartialCase{"merge_input_format_zero", "Clip", "Clip.f0.mp4", true},
                    PartialCase{"subtitle_part", "Clip", "Clip.en.vtt.part", true},
                    PartialCase{"subtitle_with_region_part", "Clip", "Clip.en-US.srt.part", true},
                    PartialCase{"automatic_captions_part", "Clip", "Clip.zh-Hans.srv3.part", true},
                    PartialCase{"stem_with_pattern_characters", "Best (Live) [4K] 1+1? $x.*",
                                "Best (Live) [4K] 1+1? $x.*.mp4.part", true},
                    PartialCase{"stem_with_dots", "Vol. 2.5", "Vol. 2.5.f140.m4a", true}),
    [](const testing::TestParamInfo<PartialCase>& info) { return info.param.name; });

// Names that must be left alone: finished media, thumbnails, finished subtitles and info files;
// names that only begin with the stem ("Clip 2", "Clip2", "My Clip"); the stem with nothing after
// it; a marker with no extension before it. An empty stem never claims a file, not even
// ".mp4.part".
INSTANTIATE_TEST_SUITE_P(
    Kept, PartialFile,
    testing::Values(PartialCase{"finished", "Clip", "Clip.mp4", false},
                    PartialCase{"finished_audio", "Clip", "Clip.mp3", false},
                    PartialCase{"thumbnail", "Clip", "Clip.webp", false},
                    PartialCase{"subtitle", "Clip", "Clip.en.vtt", false},
                    // "f" and a letter is a language, not a format id.
                    PartialCase{"french_subtitle", "Clip", "Clip.fr.vtt", false},
                    PartialCase{"info_json", "Clip", "Clip.info.json", false},
                    PartialCase{"other_video", "Clip", "Clip 2.mp4.part", false},
                    PartialCase{"other_video_finished", "Clip", "Clip 2.mp4", false},
                    PartialCase{"other_video_without_space", "Clip", "Clip2.f137.mp4", false},
                    PartialCase{"other_video_after_a_dot", "Part 1", "Part 1. Intro.mp4.part", false},
                    PartialCase{"longer_name_first", "Clip", "My Clip.mp4.part", false},
                    PartialCase{"stem_alone", "Clip", "Clip", false},
                    PartialCase{"stem_and_dot", "Clip", "Clip.", false},
                    PartialCase{"no_extension_before_marker", "Clip", "Clip.part", false},
                    PartialCase{"empty_stem", "", ".mp4.part", false},
                    // Only a subtitle's extension says that the word before it is a language.
                    PartialCase{"word_before_a_video_extension", "Clip", "Clip.en.mp4.part", false},
                    PartialCase{"subtitle_language_of_digits", "Clip", "Clip.2.vtt.part", false},
                    PartialCase{"finished_subtitle_of_another_format", "Clip", "Clip.en.srt", false}),
    [](const testing::TestParamInfo<PartialCase>& info) { return info.param.name; });

// "Lecture 1" and "Lecture 1.2" download side by side: stopping the first
// must leave every file of the second alone, and find all of its own.
INSTANTIATE_TEST_SUITE_P(
    StemIsAPrefixOfAnother, PartialFile,
    testing::Values(PartialCase{"own_part", "Lecture 1", "Lecture 1.webm.part", true},
                    PartialCase{"own_merge_input", "Lecture 1", "Lecture 1.f137.mp4", true},
                    PartialCase{"own_merge_input_part", "Lecture 1", "Lecture 1.f251-drc.webm.part", true},
                    PartialCase{"own_temp", "Lecture 1", "Lecture 1.temp.mkv", true},
                    PartialCase{"longer_stem_own_part", "Lecture 1.2", "Lecture 1.2.webm.part", true},
                    PartialCase{"longer_stem_own_merge_input", "Lecture 1.2", "Lecture 1.2.f137.mp4", true},
                    PartialCase{"other_part", "Lecture 1", "Lecture 1.2.webm.part", false},
                    PartialCase{"other_state", "Lecture 1", "Lecture 1.2.webm.ytdl", false},
                    PartialCase{"other_fragment", "Lecture 1", "Lecture 1.2.webm.part-Frag7", false},
                    PartialCase{"other_fragment_part", "Lecture 1", "Lecture 1.2.webm.part-Frag7.part", false},
                    PartialCase{"other_merge_input", "Lecture 1", "Lecture 1.2.f137.mp4", false},
                    PartialCase{"other_merge_input_part", "Lecture 1", "Lecture 1.2.f137.mp4.part", false},
                    PartialCase{"other_temp", "Lecture 1", "Lecture 1.2.temp.mp4", false},
                    PartialCase{"other_subtitle_part", "Lecture 1", "Lecture 1.2.en.vtt.part", false},
                    PartialCase{"other_with_a_word", "Lecture 1", "Lecture 1.intro.webm.part", false},
                    PartialCase{"shorter_stems_part", "Lecture 1.2", "Lecture 1.webm.part", false}),
    [](const testing::TestParamInfo<PartialCase>& info) { return info.param.name; });

// One row for partial_stem: the info object as JSON text, and the stem expected from it, or
// nullopt when none can be found.
struct StemCase {
  const char* name;
  std::string info;
  std::optional<std::string> stem;
};

class PartialStem : public testing::TestWithParam<StemCase> {};

// Every info text here is a JSON object, so as_object does not throw, and the test only compares
// the stem.
TEST_P(PartialStem, IsThePredictedNameWithoutExtension) {
  EXPECT_EQ(partial_stem(boost::json::parse(GetParam().info).as_object()), GetParam().stem);
}

// "_filename" is used before "filename", and a "_filename" that is not a string falls back to
// "filename". The stem is the last path part with only its last extension removed: "out/a.b.webm"
// gives "a.b", and the playlist folder "Mix 2024" is dropped. A name with no extension, a name
// that is only an extension such as ".mp4", or neither key, gives nullopt.
INSTANTIATE_TEST_SUITE_P(
    Infos, PartialStem,
    testing::Values(StemCase{"predicted", R"({"_filename":"./out/Clip [x].mp4","filename":"./out/other.mp4"})",
                             "Clip [x]"},
                    StemCase{"filename_alone", R"({"filename":"out/a.b.webm"})", "a.b"},
                    StemCase{"in_a_playlist_folder", R"({"_filename":"./out/Mix 2024/Song.mkv"})", "Song"},
                    StemCase{"wrong_type_then_filename", R"({"_filename":3,"filename":"./out/y.mp4"})", "y"},
                    StemCase{"no_extension", R"({"_filename":"./out/noext"})", std::nullopt},
                    StemCase{"hidden_name", R"({"_filename":"./out/.mp4"})", std::nullopt},
                    StemCase{"missing", R"({"title":"Clip"})", std::nullopt}),
    [](const testing::TestParamInfo<StemCase>& info) { return info.param.name; });

// A resumed run pins a single video's format, never a playlist entry's.
TEST(PinnedFormat, IsASingleVideosFormatId) {
  // The expected format is nullopt wherever pinning is refused.
  struct Case {
    const char* info;
    std::optional<std::string> format;
  };
  // A string format id is pinned only when the info shows no playlist: "playlist" and
  // "playlist_index" given as null are allowed, but any real value there, or a "playlist_id",
  // refuses. An empty id, a numeric id or no id also gives nullopt. A merged id such as "137+140"
  // is returned as it stands.
  const Case cases[] = {
      {R"({"format_id":"22","playlist":null,"playlist_index":null})", "22"},
      {R"({"format_id":"137+140"})", "137+140"},
      {R"({"format_id":"137+140","playlist":"Mix","playlist_index":2})", std::nullopt},
      {R"({"format_id":"22","playlist_index":1})", std::nullopt},
      {R"({"format_id":"22","playlist_id":"PL1"})", std::nullopt},
      {R"({"format_id":""})", std::nullopt},
      {R"({"format_id":22})", std::nullopt},
      {R"({"title":"no format"})", std::nullopt},
  };
  // The info text is streamed into the failure message because these cases have no names.
  for (const auto& c : cases) EXPECT_EQ(pinned_format(boost::json::parse(c.info).as_object()), c.format) << c.info;
}

}  // namespace
}  // namespace velmar
