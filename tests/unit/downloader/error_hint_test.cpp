/*
 * Checks two readers of yt-dlp's stderr: hint_for_failure, which names the kind of failure a run
 * hit, and failure_reason, which keeps the error text to show the user. Each hint row pairs a real
 * error text with the kind it must produce, or with nullopt, and each hint found must equal what
 * hint_for_kind returns for that kind. A hint needs an ERROR line. When one message matches
 * several patterns a fixed precedence decides, and when a run reports several errors the last
 * recognised one counts. A cookie problem or a missing JavaScript runtime reported before the
 * error can replace the error's own kind. failure_reason keeps ERROR lines with their continuation
 * lines, normalises line ends, replaces invalid UTF-8 and keeps at most the last 4096 bytes, cut
 * on character boundaries.
 */
#include "downloader/error_hint.h"

#include "base/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmar {
namespace {

// What yt-dlp appends to unexpected errors, and in 2023.03.04 to HTTP and
// network errors as well.
const std::string kReportRequest =
    "; please report this issue on  https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the "
    "appropriate issue template. Confirm you are on the latest version using  yt-dlp -U";

// What newer releases append to YouTube reasons that mention signing in.
const std::string kCookiesAdvice =
    ". Use --cookies-from-browser or --cookies for the authentication. See  "
    "https://github.com/yt-dlp/yt-dlp/wiki/FAQ#how-do-i-pass-cookies-to-yt-dlp  for how to manually "
    "pass cookies. Also see  https://github.com/yt-dlp/yt-dlp/wiki/Extractors#exporting-youtube-cookies  "
    "for tips on effectively exporting YouTube cookies";

// A full warning line with its newline, so rows can put it before or after an ERROR line. On its
// own it gives no hint, and before a missing-format error it turns the kind into "js-runtime".
const std::string kNoJsRuntime =
    "WARNING: [youtube] No supported JavaScript runtime could be found. Only deno is enabled by "
    "default; to use another runtime add  --js-runtimes RUNTIME[:PATH]  to your command/config. "
    "YouTube extraction without a JS runtime has been deprecated, and some formats may be missing. "
    "See  https://github.com/yt-dlp/yt-dlp/wiki/EJS  for details on installing one\n";

// Appears only in rows that expect no hint or another kind, because "ffmpeg-missing" comes from
// ERROR lines. failure_reason drops it when ERROR lines exist and keeps it in a text that has
// none.
const std::string kNoFfmpeg =
    "WARNING: ffmpeg not found. The downloaded format may not be the best available. Installing "
    "ffmpeg is strongly recommended: https://github.com/yt-dlp/yt-dlp#dependencies\n";

// A four-line warning whose later lines are indented. failure_reason drops all four, so indented
// text after a WARNING is not kept.
const std::string kOutdated =
    "WARNING: Your yt-dlp version (2025.08.11) is older than 90 days!\n"
    "         It is strongly recommended to always use the latest version.\n"
    "         You installed yt-dlp from a manual build or with a package manager; Use that to update.\n"
    "         To suppress this warning, add --no-update to your command/config.\n";

// One hint row. The name labels the generated test, and the kind is what hint_for_failure must
// report.
struct HintCase {
  const char* name;
  // A run's whole stderr, newlines included, exactly as hint_for_failure receives it.
  std::string stderr_text;
  std::optional<std::string_view> kind;  // nullopt: no hint
};

class HintFor : public testing::TestWithParam<HintCase> {};

// The first assertion compares only whether a hint exists and streams the kind found when that
// differs. The last line requires the hint to be exactly hint_for_kind's for its kind, so the
// message text decides the kind and nothing more.
TEST_P(HintFor, NamesTheKindOfFailure) {
  const auto hint = hint_for_failure(GetParam().stderr_text);
  ASSERT_EQ(hint.has_value(), GetParam().kind.has_value()) << (hint ? hint->kind : "no hint");
  // With no hint, there is nothing further to compare, and dereferencing the empty optional below
  // would be undefined.
  if (!hint) return;
  EXPECT_EQ(hint->kind, *GetParam().kind);
  EXPECT_EQ(hint, hint_for_kind(hint->kind));
}

// Shared by every HintFor suite. gtest prefixes each name with its instantiation name, so names
// only need to be unique within a suite. Rows pins one text per pattern. Order pins which kind
// wins when patterns overlap: a 404 followed by the bug-report request is "unavailable", not
// "update-yt-dlp", and a permission error on a file whose name says "Private video" is
// "file-error". Warnings pins how earlier warnings change or leave the kind.
auto case_name = [](const testing::TestParamInfo<HintCase>& info) { return info.param.name; };

// One row per pattern, with yt-dlp's own texts: 2023.03.04 ("old") and
// newer releases where they differ.
INSTANTIATE_TEST_SUITE_P(
    Rows, HintFor,
    testing::Values(
        HintCase{"cancelled", "\nERROR: Interrupted by user\n", "cancelled"},
        HintCase{"cancelled_with_fragment_threads",
                 "ERROR: Interrupted by user. Waiting for all threads to shutdown...\n", "cancelled"},
        HintCase{"cookies_database_missing",
                 "ERROR: could not find firefox cookies database in '/root/.mozilla/firefox'\n", "cookies"},
        HintCase{"cookies_keyring_module_missing",
                 "ERROR: secretstorage not available as the `secretstorage` module is not installed. "
                 "Please install by running `python3 -m pip install secretstorage`\n",
                 "cookies"},
        HintCase{"disk_full", "ERROR: unable to write data: [Errno 28] No space left on device\n", "disk-full"},
        HintCase{"disk_quota", "ERROR: unable to write data: [Errno 122] Disk quota exceeded\n", "disk-full"},
        HintCase{"permission_denied",
                 "ERROR: unable to open for writing: [Errno 13] Permission denied: './out/Clip.mp4.part'\n",
                 "file-error"},
        HintCase{"read_only_folder",
                 "ERROR: unable to open for writing: [Errno 30] Read-only file system: './out/Clip.mp4.part'\n",
                 "file-error"},
        HintCase{"file_name_too_long",
                 "ERROR: unable to open for writing: [Errno 36] File name too long: "
                 "'./out/\xE9\x9F\xB3\xE9\x9F\xB3\xE9\x9F\xB3.mp4.part'\n",
                 "file-error"},
        HintCase{"ffmpeg_missing",
                 "ERROR: Postprocessing: ffmpeg not found. Please install or provide the path using "
                 "--ffmpeg-location\n",
                 "ffmpeg-missing"},
        HintCase{"ffprobe_and_ffmpeg_missing",
                 "ERROR: Postprocessing: ffprobe and ffmpeg not found. Please install or provide the path "
                 "using --ffmpeg-location\n",
                 "ffmpeg-missing"},
        HintCase{"ffmpeg_missing_for_merge",
                 "ERROR: You have requested merging of multiple formats but ffmpeg is not installed. "
                 "Aborting due to --abort-on-error\n",
                 "ffmpeg-missing"},
        HintCase{"bot_check_old",
                 "ERROR: [youtube] dQw4w9WgXcQ: Sign in to confirm you\xE2\x80\x99re not a bot\n", "bot-check"},
        HintCase{"bot_check_new",
                 "ERROR: [youtube] dQw4w9WgXcQ: Sign in to confirm you\xE2\x80\x99re not a bot" + kCookiesAdvice +
                     "\n",
                 "bot-check"},
        HintCase{"cloudflare_challenge",
                 "ERROR: [generic] page: Got HTTP Error 403 caused by Cloudflare anti-bot challenge\n",
                 "bot-check"},
        HintCase{"private_old",
                 "ERROR: [youtube] abc123: Private video. Sign in if you've been granted access to this video\n",
                 "private"},
        HintCase{"private_new",
                 "ERROR: [youtube] abc123: Private video. Sign in if you've been granted access to this video" +
                     kCookiesAdvice + "\n",
                 "private"},
        HintCase{"members_only",
                 "ERROR: [youtube] abc123: Join this channel to get access to members-only content like this "
                 "video, and other exclusive perks.\n",
                 "members-only"},
        HintCase{"members_on_level",
                 "ERROR: [youtube] abc123: This video is available to this channel\xE2\x80\x99s members on level: "
                 "Gold (or any higher level). Join this channel to get access to members-only content and other "
                 "exclusive perks.\n",
                 "members-only"},
        HintCase{"premium", "ERROR: [youtube] abc123: This video is only available to Music Premium members\n",
                 "members-only"},
        HintCase{"age_check_old",
                 "ERROR: [youtube] abc123: Sign in to confirm your age. This video may be inappropriate for some "
                 "users.\n",
                 "age-restricted"},
        HintCase{"age_check_new",
                 "ERROR: [youtube] abc123: Sign in to confirm your age. This video may be inappropriate for some "
                 "users" + kCookiesAdvice + "\n",
                 "age-restricted"},
        HintCase{"geo_restriction_over_three_lines",
                 "ERROR: [vimeo] 123: This video is not available from your location due to geo restriction\n"
                 "This video is available in Germany, Austria.\n"
                 "You might want to use a VPN or a proxy server (with --proxy) to workaround.\n",
                 "geo-restricted"},
        HintCase{"youtube_country_block",
                 "ERROR: [youtube] abc123: The uploader has not made this video available in your country\n",
                 "geo-restricted"},
        HintCase{"youtube_rate_limit",
                 "ERROR: [youtube] abc123: This content isn\xE2\x80\x99t available, try again later.\n"
                 "The current session has been rate-limited by YouTube for up to an hour.\n",
                 "rate-limited"},
        HintCase{"http_429", "ERROR: unable to download video data: HTTP Error 429: Too Many Requests\n",
                 "rate-limited"},
        HintCase{"registered_users_old",
                 "ERROR: [vimeo] 123: This video is only available for registered users. Use --cookies, "
                 "--cookies-from-browser, --username and --password, or --netrc (vimeo) to provide account "
                 "credentials\n",
                 "sign-in"},
        HintCase{"registered_users_new",
                 "ERROR: [vimeo] 123: This video is only available for registered users. Use "
                 "--cookies-from-browser or --cookies for the authentication. See  "
                 "https://github.com/yt-dlp/yt-dlp/wiki/FAQ#how-do-i-pass-cookies-to-yt-dlp  for how to "
                 "manually pass cookies\n",
                 "sign-in"},
        HintCase{"live_event_later", "ERROR: [youtube] abc123: This live event will begin in 17 days.\n",
                 "live-not-started"},
        HintCase{"premiere_later", "ERROR: [youtube] abc123: Premieres in 3 hours\n", "live-not-started"},
        HintCase{"drm", "ERROR: [tv] 1: This video is DRM protected\n", "drm"},
        HintCase{"removed", "ERROR: [youtube] abc123: Video unavailable. This video has been removed by the uploader\n",
                 "unavailable"},
        HintCase{"account_terminated",
                 "ERROR: [youtube] abc123: Video unavailable. This video is no longer available because the "
                 "YouTube account associated with this video has been terminated.\n",
                 "unavailable"},
        HintCase{"http_404_new",
                 "ERROR: [generic] clip: Unable to download webpage: HTTP Error 404: Not Found (caused by "
                 "<HTTPError 404: Not Found>)\n",
                 "unavailable"},
        HintCase{"http_403", "ERROR: unable to download video data: HTTP Error 403: Forbidden\n", "forbidden"},
        HintCase{"http_403_on_fragments",
                 "ERROR: \r[download] Got error: HTTP Error 403: Forbidden. Giving up after 10 retries\n",
                 "forbidden"},
        HintCase{"http_503", "ERROR: unable to download video data: HTTP Error 503: Service Unavailable\n",
                 "server-error"},
        HintCase{"connection_refused_new",
                 "ERROR: [generic] clip: Unable to download webpage: [Errno 111] Connection refused (caused by "
                 "TransportError('[Errno 111] Connection refused'))\n",
                 "connection-refused"},
        // Debian's yt-dlp 2023.03.04, as it answered here.
        HintCase{"unknown_host_old",
                 "ERROR: [generic] None: Unable to download webpage: <urlopen error [Errno -2] Name or service not "
                 "known> (caused by URLError(gaierror(-2, 'Name or service not known')))\n",
                 "unknown-host"},
        HintCase{"unknown_host_new",
                 "ERROR: [generic] clip: Unable to download webpage: Failed to resolve 'no-such-host.invalid' "
                 "([Errno -2] Name or service not known) (caused by TransportError(\"Failed to resolve "
                 "'no-such-host.invalid' ([Errno -2] Name or service not known)\"))\n",
                 "unknown-host"},
        HintCase{"malformed_link_old",
                 "ERROR: [generic] None: Unable to download webpage: <urlopen error unknown url type: ttp> (caused by "
                 "URLError('unknown url type: ttp'))\n",
                 "malformed-link"},
        HintCase{"malformed_link_new",
                 "ERROR: [generic] clip: Unable to download webpage: Unsupported url scheme: \"ttp\" (caused by "
                 "UnsupportedRequest('Unsupported url scheme: \"ttp\"'))\n",
                 "malformed-link"},
        HintCase{"name_resolution",
                 "ERROR: [generic] clip: Unable to download webpage: [Errno -3] Temporary failure in name "
                 "resolution (caused by TransportError('[Errno -3] Temporary failure in name resolution'))\n",
                 "network"},
        HintCase{"read_timed_out", "ERROR: unable to download video data: The read operation timed out\n", "network"},
        HintCase{"unsupported_url",
                 "WARNING: [generic] Falling back on generic information extractor\n"
                 "ERROR: Unsupported URL: https://example.com/\n",
                 "unsupported-url"},
        HintCase{"not_a_url_old",
                 "ERROR: [generic] 'clip' is not a valid URL. Set --default-search \"ytsearch\" (or run  yt-dlp "
                 "\"ytsearch:clip\" ) to search YouTube\n",
                 "malformed-link"},
        HintCase{"not_a_url_new", "ERROR: [generic] 'clip' is not a valid URL\n", "malformed-link"},
        HintCase{"signature_solving",
                 "ERROR: [youtube] abc123: Signature solving failed: Some formats may be missing. Ensure you have "
                 "a supported JavaScript runtime and challenge solver script distribution installed.\n",
                 "js-runtime"},
        HintCase{"requested_format",
                 "ERROR: [youtube] abc123: Requested format is not available. Use --list-formats for a list of "
                 "available formats\n",
                 "format-unavailable"},
        HintCase{"only_images",
                 "ERROR: [youtube] abc123: Only images are available for download. use --list-formats to see them\n",
                 "format-unavailable"},
        HintCase{"conversion_failed", "ERROR: Postprocessing: Conversion failed!\n", "postprocess-failed"},
        HintCase{"thumbnail_container",
                 "ERROR: Postprocessing: Supported filetypes for thumbnail embedding are: mp3, mkv/mka, "
                 "ogg/opus/flac, m4a/mp4/m4v/mov\n",
                 "postprocess-failed"},
        HintCase{"postprocessing_of_any_kind", "ERROR: Postprocessing: Error opening output files: Invalid argument\n",
                 "postprocess-failed"},
        HintCase{"unable_to_extract", "ERROR: [youtube] abc123: Unable to extract uploader id" + kReportRequest + "\n",
                 "update-yt-dlp"},
        HintCase{"no_player_response",
                 "ERROR: [youtube] abc123: Failed to extract any player response" + kReportRequest + "\n",
                 "update-yt-dlp"},
        HintCase{"broken_json",
                 "ERROR: [instagram] abc: Failed to parse JSON (caused by JSONDecodeError(\"Expecting value in '': "
                 "line 1 column 1 (char 0)\"))" + kReportRequest + "\n",
                 "update-yt-dlp"}),
    case_name);

// Messages that several rows match: the earlier row is the cause.
INSTANTIATE_TEST_SUITE_P(
    Order, HintFor,
    testing::Values(
        // The old release asks for a bug report after HTTP and network errors too.
        HintCase{"old_404_before_bug_report",
                 "ERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found (caused by "
                 "<HTTPError 404: 'Not Found'>)" + kReportRequest + "\n",
                 "unavailable"},
        HintCase{"old_500_before_bug_report",
                 "ERROR: [generic] None: Unable to download webpage: HTTP Error 500: Internal Server Error (caused "
                 "by <HTTPError 500: 'Internal Server Error'>)" + kReportRequest + "\n",
                 "server-error"},
        HintCase{"old_refused_before_bug_report",
                 "ERROR: [generic] None: Unable to download webpage: <urlopen error [Errno 111] Connection "
                 "refused> (caused by URLError(ConnectionRefusedError(111, 'Connection refused')))" +
                     kReportRequest + "\n",
                 "connection-refused"},
        HintCase{"old_no_formats_before_bug_report",
                 "ERROR: [youtube] abc123: No video formats found!" + kReportRequest + "\n", "format-unavailable"},
        // A file name is a title, and a title can say anything.
        HintCase{"local_cause_before_title_words",
                 "ERROR: unable to open for writing: [Errno 13] Permission denied: './out/Private video - HTTP "
                 "Error 404 not found.mp4.part'\n",
                 "file-error"},
        HintCase{"ffmpeg_before_postprocessing",
                 "ERROR: Postprocessing: ffprobe and ffmpeg not found. Please install or provide the path using "
                 "--ffmpeg-location\n",
                 "ffmpeg-missing"},
        HintCase{"bot_check_before_forbidden",
                 "ERROR: [generic] page: Got HTTP Error 403 caused by Cloudflare anti-bot challenge\n", "bot-check"},
        HintCase{"private_before_sign_in",
                 "ERROR: [youtube] abc123: Private video. Sign in if you've been granted access to this video" +
                     kCookiesAdvice + "\n",
                 "private"},
        HintCase{"country_before_unavailable",
                 "ERROR: [youtube] abc123: Video unavailable. The uploader has not made this video available in "
                 "your country\n",
                 "geo-restricted"},
        HintCase{"subtitle_429_is_rate_limit",
                 "ERROR: Unable to download video subtitles for 'en': HTTP Error 429: Too Many Requests\n",
                 "rate-limited"},
        // yt-dlp capitalises the first letter only: "…is drm protected and only images…".
        HintCase{"drm_in_any_case_before_only_images",
                 "ERROR: [tv] 1: This video is drm protected and only images are available for download. use "
                 "--list-formats to see them\n",
                 "drm"}),
    case_name);

// WARNING lines before the error: a missing JavaScript runtime or unreadable
// cookies is what the user can fix, not what the error says.
INSTANTIATE_TEST_SUITE_P(
    Warnings, HintFor,
    testing::Values(
        HintCase{"no_js_runtime_turns_missing_format",
                 kNoJsRuntime +
                     "ERROR: [youtube] abc123: Requested format is not available. Use --list-formats for a list "
                     "of available formats\n",
                 "js-runtime"},
        HintCase{"failed_challenge_turns_only_images",
                 "WARNING: [youtube] abc123: n challenge solving failed: Some formats may be missing. Ensure you "
                 "have a supported JavaScript runtime and challenge solver script distribution installed. Review "
                 "any warnings presented before this message. For more details, refer to  "
                 "https://github.com/yt-dlp/yt-dlp/wiki/EJS\n"
                 "ERROR: [youtube] abc123: Only images are available for download. use --list-formats to see them\n",
                 "js-runtime"},
        HintCase{"no_js_runtime_leaves_other_errors",
                 kNoJsRuntime + "ERROR: [youtube] abc123: Video unavailable. This video has been removed by the "
                                "uploader\n",
                 "unavailable"},
        HintCase{"warning_after_the_error_does_not_count",
                 "ERROR: [youtube] a1: Requested format is not available. Use --list-formats for a list of "
                 "available formats\n" + kNoJsRuntime,
                 "format-unavailable"},
        HintCase{"undecryptable_cookies_turn_bot_check",
                 "WARNING: cannot decrypt v11 cookies: no key found\n"
                 "ERROR: [youtube] abc123: Sign in to confirm you\xE2\x80\x99re not a bot" + kCookiesAdvice + "\n",
                 "cookies"},
        HintCase{"cookie_error_turns_age_check",
                 "ERROR: secretstorage not available as the `secretstorage` module is not installed. Please install "
                 "by running `python3 -m pip install secretstorage`\n"
                 "ERROR: [youtube] abc123: Sign in to confirm your age. This video may be inappropriate for some "
                 "users.\n",
                 "cookies"},
        HintCase{"cookie_warning_leaves_network_errors",
                 "WARNING: cannot decrypt v11 cookies: no key found\n"
                 "ERROR: unable to download video data: The read operation timed out\n",
                 "network"},
        // A run killed by a signal still has its warnings; they explain nothing.
        HintCase{"warnings_only", kOutdated + kNoJsRuntime + kNoFfmpeg, std::nullopt},
        HintCase{"warnings_and_unknown_error",
                 kNoFfmpeg + kNoJsRuntime + "ERROR: [site] 1: The flux capacitor is misaligned\n", std::nullopt}),
    case_name);

// The third row's first line mentions a private video and an HTTP 404 but does not start with
// "ERROR: ". The only ERROR line is unknown, so the result is no hint at all rather than a kind
// taken from screen text.
INSTANTIATE_TEST_SUITE_P(
    Several, HintFor,
    testing::Values(
        // A playlist goes on after a failed item: the last error counts...
        HintCase{"last_error_of_a_playlist",
                 "ERROR: [youtube] a1: Private video. Sign in if you've been granted access to this video\n"
                 "[youtube] a2: Downloading webpage\n"
                 "ERROR: [youtube] a2: Video unavailable. This video has been removed by the uploader\n",
                 "unavailable"},
        // ...unless the table doesn't know it.
        HintCase{"unknown_last_error_keeps_known_one",
                 "ERROR: [youtube] a1: Private video. Sign in if you've been granted access to this video\n"
                 "ERROR: [site] a2: The flux capacitor is misaligned\n",
                 "private"},
        HintCase{"screen_lines_are_not_errors",
                 "[info] Private video - HTTP Error 404: Downloading 1 format(s): 22\n"
                 "ERROR: [site] 1: The flux capacitor is misaligned\n",
                 std::nullopt}),
    case_name);

// Empty text, an unrecognised ERROR line, a traceback without an ERROR line, and a usage message
// all give nullopt. An unknown cause yields no hint rather than a guessed kind.
INSTANTIATE_TEST_SUITE_P(
    Unknown, HintFor,
    testing::Values(HintCase{"empty", "", std::nullopt},
                    HintCase{"unknown_error", "ERROR: [site] 1: The flux capacitor is misaligned\n", std::nullopt},
                    HintCase{"traceback_without_error",
                             "Traceback (most recent call last):\n  File \"yt_dlp/__main__.py\", line 17\n"
                             "KeyError: 'formats'\n",
                             std::nullopt},
                    // An option yt-dlp doesn't know is a usage error, not an ERROR line.
                    HintCase{"usage_error",
                             "Usage: yt-dlp [OPTIONS] URL [URL...]\n\nyt-dlp: error: no such option: --js-runtimes\n",
                             std::nullopt}),
    case_name);

TEST(HintForFailure, ReadsALongMessageFromItsStart) {
  // libstdc++'s regex recurses per character; a traceback must not overflow the stack.
  const std::string text = "ERROR: [youtube] a1: Private video. " + std::string(1 << 20, 'x') + " HTTP Error 404\n";
  const auto hint = hint_for_failure(text);
  ASSERT_TRUE(hint);
  // 1 << 20 is 1,048,576 filler bytes. The expected kind comes from "Private video" near the
  // start, even though an HTTP 404 appears at the end.
  EXPECT_EQ(hint->kind, "private");
}

// All 26 kinds that the hint rows produce, spelled with hyphens, must each have a hint with the
// same kind and non-empty text.
TEST(HintForKind, KnowsEveryKindTheJobsShow) {
  // The kinds are spelled out here rather than taken from the code under test, so dropping one
  // from hint_for_kind fails this test.
  for (const std::string_view kind :
       {"cancelled", "cookies", "disk-full", "file-error", "ffmpeg-missing", "bot-check", "private", "members-only",
        "age-restricted", "geo-restricted", "rate-limited", "sign-in", "live-not-started", "drm", "unavailable",
        "forbidden", "server-error", "malformed-link", "unknown-host", "connection-refused", "network", "unsupported-url", "js-runtime", "format-unavailable",
        "postprocess-failed", "update-yt-dlp"}) {
    const auto hint = hint_for_kind(kind);
    ASSERT_TRUE(hint) << kind;
    EXPECT_EQ(hint->kind, kind);
    EXPECT_FALSE(hint->text.empty()) << kind;
  }
  // An unknown name and the underscore spelling "disk_full" give nothing, so kinds must match
  // exactly.
  EXPECT_FALSE(hint_for_kind("unknown"));
  EXPECT_FALSE(hint_for_kind("disk_full"));
}

struct ReasonCase {
  const char* name;
  std::string stderr_text;
  // The exact text failure_reason must return, with no trailing newline.
  std::string reason;
};

class FailureReason : public testing::TestWithParam<ReasonCase> {};

TEST_P(FailureReason, KeepsYtdlpsErrors) { EXPECT_EQ(failure_reason(GetParam().stderr_text), GetParam().reason); }

// The second row shows what is kept. CRLF becomes LF. Blank lines, progress lines such as
// "Downloading webpage", "Deprecated Feature" lines and WARNING lines are dropped. The plain line
// after the location error stays with it, and the carriage return after "ERROR: " is removed so
// the second error reads as one line. With no ERROR line the whole text is kept minus trailing
// newlines. Invalid bytes become U+FFFD once per bad sequence, so the lone \xE9 and the cut-off
// \xE2\x82 each give one.
INSTANTIATE_TEST_SUITE_P(
    Texts, FailureReason,
    testing::Values(
        ReasonCase{"empty", "", ""},
        ReasonCase{"errors_with_their_continuation_lines",
                   kOutdated + "[vimeo] 123: Downloading webpage\r\n\r\n"
                               "ERROR: [vimeo] 123: This video is not available from your location due to geo "
                               "restriction\r\n"
                               "This video is available in Germany.\n"
                               "Deprecated Feature: --foo is deprecated\n" +
                       kNoFfmpeg + "ERROR: \r[download] Got error: HTTP Error 403: Forbidden\n",
                   "ERROR: [vimeo] 123: This video is not available from your location due to geo restriction\n"
                   "This video is available in Germany.\n"
                   "ERROR: [download] Got error: HTTP Error 403: Forbidden"},
        ReasonCase{"whole_text_without_errors", kNoFfmpeg + "Killed\n\n", kNoFfmpeg + "Killed"},
        ReasonCase{"invalid_utf8_replaced", "ERROR: caf\xE9 closed \xE2\x82\n", "ERROR: caf\uFFFD closed \uFFFD"}),
    [](const testing::TestParamInfo<ReasonCase>& info) { return info.param.name; });

// The limit counts bytes of the kept text, and the cut moves forward to the next character start,
// so the result can be a little shorter than 4096 bytes.
TEST(FailureReason, KeepsTheLast4KiBWholeCharacters) {
  std::string many;
  for (int i = 0; i < 2000; ++i) many += "\xE2\x82\xAC";  // "€", three bytes
  // 7 + 6000 bytes: the last 4096 start inside a "€", so one byte less is kept.
  const std::string reason = failure_reason("ERROR: " + many);
  // Counting 4096 back from the end of many lands on offset 1904, and 1904 = 3 × 634 + 2 is the
  // last byte of a character. Skipping that byte leaves 4095 bytes, exactly 1365 whole characters,
  // and the "ERROR: " prefix falls outside the kept window.
  EXPECT_EQ(reason, many.substr(many.size() - 4095));
  // Valid UTF-8 here confirms that no partial character survives at the cut.
  EXPECT_TRUE(is_valid_utf8(reason));
}

}  // namespace
}  // namespace velmar
