/*
 * Checks how a JSON object of download options is read, validated, turned into yt-dlp arguments
 * and written back in a stored form. read_download_options returns either a DownloadOptions value
 * or an error string. option_arguments maps an accepted value to arguments, download_options_json
 * gives its canonical JSON, and reading that JSON again must give an equal value. Refused bodies
 * must produce a valid UTF-8 message naming the offending key and why it was refused. Further
 * tests pin the length limit on playlist item specs, where option arguments go relative to a
 * preset's arguments, and reading the cookie browser on its own.
 */
#include "downloader/download_options.h"

#include "base/utf8.h"
#include "downloader/command_line.h"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar {
namespace {

using Args = std::vector<std::string>;

// Starts from a default-constructed DownloadOptions and lets the lambda set fields, so each row
// states only what differs from the defaults. The auto&& parameter makes this an abbreviated
// function template.
DownloadOptions with(auto&& set) {
  DownloadOptions options;
  set(options);
  return options;
}

struct AcceptedCase {
  const char* name;
  // The request body as JSON text, parsed with boost::json before reading.
  std::string body;
  DownloadOptions options;
  // What option_arguments must return, in order. It is empty where an option changes only the
  // output template.
  Args arguments;
  std::string canonical;  // download_options_json
};

class AcceptedOptions : public testing::TestWithParam<AcceptedCase> {};

// Each row gets four checks: the parsed value, its arguments, its canonical JSON, and a round trip
// through that JSON back to an equal value.
TEST_P(AcceptedOptions, ReadArgumentsAndStoredForm) {
  const auto& c = GetParam();
  const auto read = read_download_options(boost::json::parse(c.body));
  // The message is streamed only when the assertion fails, which is exactly when the variant holds
  // the error string, so std::get does not throw there.
  ASSERT_TRUE(std::holds_alternative<DownloadOptions>(read)) << std::get<std::string>(read);
  const auto& options = std::get<DownloadOptions>(read);
  EXPECT_EQ(options, c.options);
  EXPECT_EQ(option_arguments(options), c.arguments);
  EXPECT_EQ(download_options_json(options), c.canonical);
  // The journal keeps the stored form and reads it back.
  const auto again = read_download_options(boost::json::parse(c.canonical));
  ASSERT_TRUE(std::holds_alternative<DownloadOptions>(again));
  EXPECT_EQ(std::get<DownloadOptions>(again), options);
}

// Languages "en" and "de" with automatic captions and embedding both off. The canonical form
// spells these out as "automatic":false,"embed":false even when the body omits them.
const SubtitleChoice kEnglishGerman{{"en", "de"}, false, false};

// The canonical form lists keys in a fixed order (maxHeight, items, subtitles, cookiesFrom,
// fragments, playlistFolder) whatever order the body used. It drops null keys and a false
// playlistFolder, and it fills in the subtitle flags. Arguments follow the same order: -S res:N,
// -I with the spec verbatim, then the subtitle arguments, --cookies-from-browser and -N. Any
// subtitle choice starts with --write-subs and ends with --ignore-errors; --write-auto-subs comes
// right after --write-subs and --embed-subs right after the language list.
INSTANTIATE_TEST_SUITE_P(
    Each, AcceptedOptions,
    testing::Values(
        AcceptedCase{"none", "{}", {}, {}, "{}"},
        AcceptedCase{"nulls_are_absent",
                     R"({"maxHeight":null,"items":null,"subtitles":null,"cookiesFrom":null,"fragments":null,"playlistFolder":null})",
                     {}, {}, "{}"},
        AcceptedCase{"max_height_2160", R"({"maxHeight":2160})", with([](auto& o) { o.max_height = 2160; }),
                     {"-S", "res:2160"}, R"({"maxHeight":2160})"},
        AcceptedCase{"max_height_360", R"({"maxHeight":360})", with([](auto& o) { o.max_height = 360; }),
                     {"-S", "res:360"}, R"({"maxHeight":360})"},
        AcceptedCase{"items_ranges", R"({"items":"1-3,7,10:"})", with([](auto& o) { o.items = "1-3,7,10:"; }),
                     {"-I", "1-3,7,10:"}, R"({"items":"1-3,7,10:"})"},
        AcceptedCase{"items_steps_and_negatives", R"({"items":"1:3,7,-5::2"})",
                     with([](auto& o) { o.items = "1:3,7,-5::2"; }), {"-I", "1:3,7,-5::2"},
                     R"({"items":"1:3,7,-5::2"})"},
        AcceptedCase{"items_last_three", R"({"items":"-3:"})", with([](auto& o) { o.items = "-3:"; }),
                     {"-I", "-3:"}, R"({"items":"-3:"})"},
        AcceptedCase{"subtitles", R"({"subtitles":{"languages":["en","de"]}})",
                     with([](auto& o) { o.subtitles = kEnglishGerman; }),
                     {"--write-subs", "--sub-langs", "en,de", "--ignore-errors"},
                     R"({"subtitles":{"languages":["en","de"],"automatic":false,"embed":false}})"},
        AcceptedCase{"subtitles_automatic_embedded",
                     R"({"subtitles":{"languages":["en-US","pt_BR","en-orig"],"automatic":true,"embed":true}})",
                     with([](auto& o) { o.subtitles = SubtitleChoice{{"en-US", "pt_BR", "en-orig"}, true, true}; }),
                     {"--write-subs", "--write-auto-subs", "--sub-langs", "en-US,pt_BR,en-orig", "--embed-subs",
                      "--ignore-errors"},
                     R"({"subtitles":{"languages":["en-US","pt_BR","en-orig"],"automatic":true,"embed":true}})"},
        AcceptedCase{"cookies_firefox", R"({"cookiesFrom":"firefox"})",
                     with([](auto& o) { o.cookies_from = "firefox"; }), {"--cookies-from-browser", "firefox"},
                     R"({"cookiesFrom":"firefox"})"},
        AcceptedCase{"cookies_vivaldi", R"({"cookiesFrom":"vivaldi"})",
                     with([](auto& o) { o.cookies_from = "vivaldi"; }), {"--cookies-from-browser", "vivaldi"},
                     R"({"cookiesFrom":"vivaldi"})"},
        AcceptedCase{"fragments_1", R"({"fragments":1})", with([](auto& o) { o.fragments = 1; }), {"-N", "1"},
                     R"({"fragments":1})"},
        AcceptedCase{"fragments_16", R"({"fragments":16})", with([](auto& o) { o.fragments = 16; }),
                     {"-N", "16"}, R"({"fragments":16})"},
        // The folder changes the output template, not the arguments.
        AcceptedCase{"playlist_folder", R"({"playlistFolder":true})",
                     with([](auto& o) { o.playlist_folder = true; }), {}, R"({"playlistFolder":true})"},
        AcceptedCase{"playlist_folder_false", R"({"playlistFolder":false})", {}, {}, "{}"},
        // The file names change the output template, not the arguments.
        AcceptedCase{"file_names", R"({"fileNames":"title-id"})",
                     with([](auto& o) { o.file_names = "title-id"; }), {}, R"({"fileNames":"title-id"})"},
        AcceptedCase{"all_in_any_order",
                     R"({"playlistFolder":true,"fragments":4,"cookiesFrom":"chrome","subtitles":{"embed":true,"languages":["en"]},"items":"2,4","maxHeight":720})",
                     with([](auto& o) {
                       o.max_height = 720;
                       o.items = "2,4";
                       o.subtitles = SubtitleChoice{{"en"}, false, true};
                       o.cookies_from = "chrome";
                       o.fragments = 4;
                       o.playlist_folder = true;
                     }),
                     {"-S", "res:720", "-I", "2,4", "--write-subs", "--sub-langs", "en", "--embed-subs",
                      "--ignore-errors", "--cookies-from-browser", "chrome", "-N", "4"},
                     R"({"maxHeight":720,"items":"2,4","subtitles":{"languages":["en"],"automatic":false,"embed":true},"cookiesFrom":"chrome","fragments":4,"playlistFolder":true})"}),
    [](const testing::TestParamInfo<AcceptedCase>& info) { return info.param.name; });

struct RefusedCase {
  const char* name;
  std::string body;
  std::string message_part;  // the message names the key
};

class RefusedOptions : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedOptions, SayWhichKeyAndWhy) {
  const auto read = read_download_options(boost::json::parse(GetParam().body));
  // If a body is wrongly accepted, the failure prints its canonical JSON, showing what it was read
  // as.
  ASSERT_TRUE(std::holds_alternative<std::string>(read)) << download_options_json(std::get<DownloadOptions>(read));
  const auto& message = std::get<std::string>(read);
  EXPECT_NE(message.find(GetParam().message_part), std::string::npos) << message;
  EXPECT_TRUE(is_valid_utf8(message));  // it goes into a JSON answer
}

// The shared start of each items refusal except the length one, which has its own message. Rows
// match only on this prefix, not on the full sentence.
const std::string kItemsRule = "`items` must list playlist items";

// Refusals cover these cases. A body that is not an object. Keys that are unknown even with a null
// value, including raw yt-dlp options and other letter case; a key holding a backtick, newline or
// NUL is shown quoted and escaped instead of in backticks. maxHeight as a string, 720.0, a
// negative or the largest unsigned 64-bit value. Item specs with letters, "inf", shell characters,
// spaces, a sign, empty parts, a zero step, three colons, a number, or over 1,000 characters.
// Zero, 21, 33-character, pattern-like or case-insensitively duplicated languages, where the
// message names the second spelling. Cookie browsers outside the exact lowercase list, fragments
// outside 1 to 16, non-boolean flags, and fileNames outside its four names.
INSTANTIATE_TEST_SUITE_P(
    Each, RefusedOptions,
    testing::Values(
        RefusedCase{"not_an_object", "[]", "`options` must be a JSON object."},
        RefusedCase{"string_body", R"("maxHeight=720")", "`options` must be a JSON object."},
        RefusedCase{"unknown_key", R"({"foo":1})",
                    "Unknown option `foo`; the options are maxHeight, items, subtitles, cookiesFrom, fragments, "
                    "playlistFolder and fileNames."},
        RefusedCase{"unknown_key_even_when_null", R"({"format":null})", "Unknown option `format`"},
        RefusedCase{"raw_ytdlp_option", R"({"--exec":"rm -rf ~"})", "Unknown option `--exec`"},
        RefusedCase{"key_in_other_case", R"({"maxheight":720})", "Unknown option `maxheight`"},
        RefusedCase{"hostile_key_is_escaped", R"({"a`b\n\u0000":1})", R"(Unknown option "a`b\n\0")"},
        RefusedCase{"height_not_in_list", R"({"maxHeight":721})",
                    "`maxHeight` must be one of 2160, 1440, 1080, 720, 480, 360."},
        RefusedCase{"height_as_text", R"({"maxHeight":"720"})", "`maxHeight` must be one of"},
        RefusedCase{"height_as_fraction", R"({"maxHeight":720.0})", "`maxHeight` must be one of"},
        RefusedCase{"height_negative", R"({"maxHeight":-720})", "`maxHeight` must be one of"},
        RefusedCase{"height_huge", R"({"maxHeight":18446744073709551615})", "`maxHeight` must be one of"},
        RefusedCase{"items_letters", R"({"items":"abc"})", kItemsRule},
        RefusedCase{"items_infinite", R"({"items":"1:inf"})", kItemsRule},
        RefusedCase{"items_command", R"({"items":"1;rm -rf /"})", kItemsRule},
        RefusedCase{"items_substitution", R"j({"items":"$(reboot)"})j", kItemsRule},
        RefusedCase{"items_backticks", R"({"items":"`id`"})", kItemsRule},
        RefusedCase{"items_pipe", R"({"items":"1|2"})", kItemsRule},
        RefusedCase{"items_space", R"({"items":"1, 2"})", kItemsRule},
        RefusedCase{"items_plus_sign", R"({"items":"+3"})", kItemsRule},
        RefusedCase{"items_option", R"({"items":"--exec"})", kItemsRule},
        RefusedCase{"items_two_dashes", R"({"items":"--5"})", kItemsRule},
        RefusedCase{"items_empty", R"({"items":""})", kItemsRule},
        RefusedCase{"items_double_comma", R"({"items":"1,,2"})", kItemsRule},
        RefusedCase{"items_trailing_comma", R"({"items":"1,"})", kItemsRule},
        RefusedCase{"items_zero_step", R"({"items":"1:9:0"})", kItemsRule},
        RefusedCase{"items_negative_zero_step", R"({"items":"::-00"})", kItemsRule},
        RefusedCase{"items_three_colons", R"({"items":"1:2:3:4"})", kItemsRule},
        RefusedCase{"items_as_number", R"({"items":7})", kItemsRule},
        RefusedCase{"items_too_long", R"({"items":")" + std::string(1001, '1') + R"("})",
                    "`items` must be at most 1,000 characters."},
        RefusedCase{"subtitles_as_text", R"({"subtitles":"en"})", "`subtitles` must be an object"},
        RefusedCase{"subtitles_without_languages", R"({"subtitles":{"embed":true}})", "`subtitles.languages`"},
        RefusedCase{"subtitles_no_language", R"({"subtitles":{"languages":[]}})", "`subtitles.languages`"},
        RefusedCase{"subtitles_21_languages",
                    R"({"subtitles":{"languages":["a","b","c","d","e","f","g","h","i","j","k","l","m","n","o","p","q","r","s","t","u"]}})",
                    "`subtitles.languages`"},
        RefusedCase{"language_with_slash", R"({"subtitles":{"languages":["en/../x"]}})",
                    "`subtitles.languages` holds `en/../x`, which is not a language code"},
        RefusedCase{"language_with_space", R"({"subtitles":{"languages":["en US"]}})", "`subtitles.languages`"},
        RefusedCase{"language_regex", R"({"subtitles":{"languages":["en.*"]}})", "`subtitles.languages`"},
        RefusedCase{"language_exclusion", R"({"subtitles":{"languages":["-live_chat"]}})", "`subtitles.languages`"},
        RefusedCase{"language_all", R"({"subtitles":{"languages":["ALL"]}})", "`subtitles.languages`"},
        RefusedCase{"language_too_long", R"({"subtitles":{"languages":[")" + std::string(33, 'a') + R"("]}})",
                    "`subtitles.languages`"},
        RefusedCase{"language_twice", R"({"subtitles":{"languages":["en","EN"]}})",
                    "`subtitles.languages` lists `EN` twice."},
        RefusedCase{"language_as_number", R"({"subtitles":{"languages":[1]}})", "`subtitles.languages`"},
        RefusedCase{"subtitles_unknown_key", R"({"subtitles":{"languages":["en"],"format":"srt"}})",
                    "Unknown key `format` in `subtitles`"},
        RefusedCase{"subtitles_automatic_as_text", R"({"subtitles":{"languages":["en"],"automatic":"yes"}})",
                    "`subtitles.automatic` must be true or false."},
        RefusedCase{"subtitles_embed_as_number", R"({"subtitles":{"languages":["en"],"embed":1}})",
                    "`subtitles.embed` must be true or false."},
        RefusedCase{"browser_unknown", R"({"cookiesFrom":"safari"})",
                    "`cookiesFrom` must be one of firefox, chromium, chrome, brave, edge, opera, vivaldi."},
        RefusedCase{"browser_in_other_case", R"({"cookiesFrom":"Firefox"})", "`cookiesFrom` must be one of"},
        RefusedCase{"browser_with_profile", R"({"cookiesFrom":"firefox:/home/u/.mozilla"})",
                    "`cookiesFrom` must be one of"},
        RefusedCase{"browser_with_keyring", R"({"cookiesFrom":"chrome+basictext"})", "`cookiesFrom` must be one of"},
        RefusedCase{"browser_as_list", R"({"cookiesFrom":["firefox"]})", "`cookiesFrom` must be one of"},
        RefusedCase{"fragments_zero", R"({"fragments":0})", "`fragments` must be a whole number from 1 to 16."},
        RefusedCase{"fragments_17", R"({"fragments":17})", "`fragments` must be a whole number from 1 to 16."},
        RefusedCase{"fragments_fraction", R"({"fragments":4.5})", "`fragments`"},
        RefusedCase{"fragments_as_text", R"({"fragments":"4"})", "`fragments`"},
        RefusedCase{"folder_as_text", R"({"playlistFolder":"true"})", "`playlistFolder` must be true or false."},
        RefusedCase{"folder_as_number", R"({"playlistFolder":1})", "`playlistFolder` must be true or false."},
        RefusedCase{"file_names_unknown", R"({"fileNames":"id"})",
                    "`fileNames` must be one of title, title-id, uploader-title, index-title."},
        RefusedCase{"file_names_template", R"({"fileNames":"%(id)s.%(ext)s"})", "`fileNames` must be one of"},
        RefusedCase{"file_names_not_text", R"({"fileNames":1})", "`fileNames` must be one of"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// A 500-character key must come back shortened: the whole message stays under 200 bytes, so the
// key is cut rather than echoed in full.
TEST(RefusedOptions, ShowsALongKeyCut) {
  const std::string key(500, 'k');
  const auto read = read_download_options(boost::json::parse(R"({")" + key + R"(":1})"));
  ASSERT_TRUE(std::holds_alternative<std::string>(read));
  EXPECT_LT(std::get<std::string>(read).size(), 200u);
}

// Builds "1,1,...,1" two characters at a time, giving lengths 1, 3, 5 up to 999. Appending "0"
// turns the last item into "10" for exactly 1,000 characters, which passes. Appending "00" gives
// 1,001 and fails, even though "100" is as valid an item as "10".
TEST(PlaylistItems, AcceptsUpTo1000Characters) {
  std::string spec = "1";
  while (spec.size() < 999) spec += ",1";  // 999 characters
  EXPECT_TRUE(is_playlist_items(spec + "0"));
  EXPECT_FALSE(is_playlist_items(spec + "00"));
}

// A preset for the ordering test, where "MP3" is a name that adds nothing.
struct PresetCase {
  const char* name;
  std::optional<std::string> preset;
};

class OptionsAfterPreset : public testing::TestWithParam<PresetCase> {};

// The job's list: the preset's arguments, then the options', then the
// output template and the URL after "--".
TEST_P(OptionsAfterPreset, ComeBeforeTheOutputTemplate) {
  // Three options whose arguments the accepted table already fixed, and they appear in this order.
  const DownloadOptions options = with([](auto& o) {
    o.max_height = 1080;
    o.items = "1:3";
    o.cookies_from = "firefox";
  });
  const Args option_args = {"-S", "res:1080", "-I", "1:3", "--cookies-from-browser", "firefox"};
  // A URL that is itself "--output" must not move the options.
  for (const std::string url : {"https://media.test/watch?v=1", "--output"}) {
    const Args plain = ytdlp_arguments(url, GetParam().preset);
    // Dropping the last four entries removes "--output", its template, "--" and the URL. Counting
    // from the end stays correct when the URL itself is "--output", because the tail always has
    // exactly these four entries.
    Args expected(plain.begin(), plain.end() - 4);
    expected.insert(expected.end(), option_args.begin(), option_args.end());
    // kOutputTemplate has to match the template in the plain list; otherwise the kept prefix and
    // this rebuilt tail would not form the builder's list.
    expected.insert(expected.end(), {"--output", std::string(kOutputTemplate), "--", url});
    EXPECT_EQ(ytdlp_arguments_with_options(url, GetParam().preset, options), expected) << url;
  }
}

// "720p" and "sponsorblock" sort by height themselves; yt-dlp puts a later
// -S first, so the chosen cap wins.
INSTANTIATE_TEST_SUITE_P(Presets, OptionsAfterPreset,
                         testing::Values(PresetCase{"none", std::nullopt}, PresetCase{"mp3", "mp3"},
                                         PresetCase{"p720", "720p"}, PresetCase{"mp3allmeta", "mp3allmeta"},
                                         PresetCase{"sponsorblock", "sponsorblock"},
                                         PresetCase{"unknown", "MP3"}),
                         [](const testing::TestParamInfo<PresetCase>& info) { return info.param.name; });

// Default DownloadOptions add no arguments, so the result equals the preset-only list exactly.
TEST(OptionsAfterPreset, NoOptionsLeaveThePresetsList) {
  EXPECT_EQ(ytdlp_arguments_with_options("https://media.test/v", "mp3", {}), ytdlp_arguments("https://media.test/v", "mp3"));
}

// read_cookies_from returns a variant. Index 0 holds the accepted choice, where JSON null means no
// browser (nullopt), and the string alternative holds the refusal.
TEST(ReadCookiesFrom, NullIsNoBrowser) {
  const auto none = read_cookies_from(nullptr);
  ASSERT_TRUE(std::holds_alternative<std::optional<std::string>>(none));
  EXPECT_EQ(std::get<0>(none), std::nullopt);
  const auto brave = read_cookies_from("brave");
  ASSERT_TRUE(std::holds_alternative<std::optional<std::string>>(brave));
  EXPECT_EQ(std::get<0>(brave), "brave");
  // A browser name outside the accepted list is refused, not passed through.
  EXPECT_TRUE(std::holds_alternative<std::string>(read_cookies_from("whale")));
}

}  // namespace
}  // namespace velmar
