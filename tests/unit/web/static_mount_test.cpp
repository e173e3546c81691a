/*
 * Tests how StaticMount answers a request for a file under its folder, first one piece at a time
 * and then end to end. Table-driven tests pin down the helpers for path segments, content types
 * and disposition, byte ranges, HTTP dates, entity tags, preconditions, If-Range and the download
 * policy. The ServeFolder fixture then builds a temporary tree in which the served folder sits
 * beside same-named files outside it, reached by symbolic links, and each get() asks a fresh
 * StaticMount, so no answer depends on an earlier one. A Reply carries status and headers in head
 * and, when there are bytes to send, a FileSlice that slice_bytes reads from memory or from its
 * descriptor.
 */
#include "web/static_mount.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmar {
namespace {

namespace fs = std::filesystem;

// ---- path segments --------------------------------------------------------

struct PathCase {
  const char* name;
  // The request path after the mount's prefix, still percent-encoded; the cases pass it both with
  // and without a leading slash, and empty.
  std::string tail;
  std::string relative;   // expected when `error` is empty
  // Empty for an accepted path; otherwise the exact text check_mount_path reports, compared by
  // value with the constants below.
  std::string_view error;
};

// These texts are also the bodies of the 400 answers, as SegmentRulesAnswer400WithTheirText shows,
// and kStart's length is the Content-Length of a refused HEAD.
constexpr std::string_view kNotUtf8 = "The path is not a valid UTF-8 string after percent-decoding";
// Reported for an encoded slash, %2F or %2f, inside one segment, because after decoding it could
// not be told apart from a separator.
constexpr std::string_view kSlash = "The segment contained the wrapped invalid character";
// Covers a segment that begins with '.' (including "." and "...") or with '*'.
constexpr std::string_view kStart = "The segment started with the wrapped invalid character";
// Covers a segment that ends in ':', '>' or '<'; a ':' in the middle is allowed.
constexpr std::string_view kEnd = "The segment ended with the wrapped invalid character";

// gtest finds this overload by argument-dependent lookup in this namespace and prints a failing
// case as its quoted tail rather than as raw struct bytes.
void PrintTo(const PathCase& c, std::ostream* os) { *os << '"' << c.tail << '"'; }

class MountPathRules : public testing::TestWithParam<PathCase> {};

TEST_P(MountPathRules, NamesFileOrRefuses) {
  const auto& c = GetParam();
  // check_mount_path only inspects the text; no file system is touched, so these cases need no
  // folder.
  const MountPath got = check_mount_path(c.tail);
  EXPECT_EQ(got.error, c.error);
  // relative is compared only for accepted paths; for a refused one it is left unchecked.
  if (c.error.empty()) EXPECT_EQ(got.relative, c.relative);
}

// The table fixes the order of the checks: UTF-8 validity is judged over the whole decoded path
// before any segment rule ("/.x/%FF" gives kNotUtf8), and an encoded slash before a hidden name.
// Decoding happens once ("%252F" becomes "%2F"), empty segments drop out, ".." removes the
// previous segment but never climbs above the root, and the hidden rule applies to what is left
// after ".." ("/a/../.env" is refused). The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Table, MountPathRules,
    testing::Values(
        PathCase{"MountRootBare", "", "", {}},
        PathCase{"MountRootSlash", "/", "", {}},
        PathCase{"EmptySegmentsSkipped", "//a//b.mp4", "a/b.mp4", {}},
        PathCase{"TrailingSlashOnFile", "/index.html/", "index.html", {}},
        PathCase{"DotDotRemovesPrevious", "/a/../b", "b", {}},
        PathCase{"DotDotStopsAtRoot", "/../out/x", "out/x", {}},
        PathCase{"ManyDotDotsStopAtRoot", "/../../../etc/passwd", "etc/passwd", {}},
        PathCase{"EncodedDotDotIsDotDot", "/a/%2E%2e/b", "b", {}},
        PathCase{"BackToRoot", "/a/..", "", {}},
        PathCase{"EncodedPercentDecodedOnce", "/%252F", "%2F", {}},
        PathCase{"EncodedPlus", "/a%2Bb", "a+b", {}},
        PathCase{"StrayPercentKept", "/100%.txt", "100%.txt", {}},
        PathCase{"ColonInsideAllowed", "/x:y", "x:y", {}},
        PathCase{"Utf8Name", "/%C3%A9t%C3%A9.mp4", "\xC3\xA9t\xC3\xA9.mp4", {}},
        PathCase{"InvalidUtf8Escape", "/%FF.txt", "", kNotUtf8},
        PathCase{"InvalidUtf8Raw", "/\xC3", "", kNotUtf8},
        PathCase{"OverlongUtf8", "/%C0%AF", "", kNotUtf8},
        PathCase{"EncodedSlash", "/a%2Fb", "", kSlash},
        PathCase{"EncodedSlashLowerCase", "/a%2fb", "", kSlash},
        PathCase{"EncodedSlashCheckedBeforeHidden", "/.x/a%2Fb", "", kSlash},
        PathCase{"Utf8CheckedFirst", "/.x/%FF", "", kNotUtf8},
        PathCase{"HiddenFile", "/.hidden", "", kStart},
        PathCase{"DotSegmentIsHidden", "/./a", "", kStart},
        PathCase{"TripleDotIsHidden", "/...", "", kStart},
        PathCase{"HiddenFolder", "/a/.git/config", "", kStart},
        PathCase{"HiddenAfterDotDot", "/a/../.env", "", kStart},
        PathCase{"Star", "/*.mp4", "", kStart},
        PathCase{"EndsColon", "/a:", "", kEnd},
        PathCase{"EndsGreater", "/a>/b", "", kEnd},
        PathCase{"EndsLess", "/b<", "", kEnd}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- content types and disposition ----------------------------------------

TEST(ContentType, ByExtension) {
  // The extension is matched without regard to letter case ("INDEX.HTM", "thumb.JPG") and only the
  // last one counts ("archive.tar.gz" is gzip); textual types carry a UTF-8 charset, and a
  // missing, empty or unknown extension falls back to application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"INDEX.HTM", "text/html; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"app.js", "application/javascript; charset=utf-8"},
      {"mod.mjs", "application/javascript; charset=utf-8"},
      {"readme.txt", "text/plain; charset=utf-8"},
      {"t.csv", "text/csv; charset=utf-8"},
      {"t.tsv", "text/tab-separated-values; charset=utf-8"},
      {"info.json", "application/json"},
      {"readme.md", "text/markdown"},
      {"feed.xml", "text/xml"},
      {"icon.svg", "image/svg+xml"},
      {"thumb.JPG", "image/jpeg"},
      {"favicon.ico", "image/x-icon"},
      {"clip.mp4", "video/mp4"},
      {"clip.webm", "video/webm"},
      {"clip.mkv", "video/x-matroska"},
      {"song.m4a", "audio/m4a"},
      {"song.mp3", "audio/mpeg"},
      {"song.opus", "audio/ogg"},
      {"song.flac", "audio/flac"},
      {"app.wasm", "application/wasm"},
      {"font.woff2", "font/woff2"},
      {"font.woff", "application/font-woff"},
      {"archive.tar.gz", "application/gzip"},
      {"noextension", "application/octet-stream"},
      {"trailingdot.", "application/octet-stream"},
      {"file.unknownext", "application/octet-stream"},
  };
  // The name is streamed on failure so the failing row can be found in the output.
  for (const auto& [name, type] : cases) EXPECT_EQ(content_type_for(name), type) << name;
}

// Types a browser displays itself (text, images, audio, video, JavaScript, JSON, wasm) are inline;
// PDF, octet-stream and both font types are attachments, and the filename always follows in
// quotes.
TEST(ContentDisposition, InlineForShownTypesAttachmentOtherwise) {
  const std::pair<const char*, const char*> cases[] = {
      {"text/html; charset=utf-8", "inline"},
      {"text/markdown", "inline"},
      {"image/svg+xml", "inline"},
      {"audio/ogg", "inline"},
      {"video/mp4", "inline"},
      {"application/javascript; charset=utf-8", "inline"},
      {"application/json", "inline"},
      {"application/wasm", "inline"},
      {"application/pdf", "attachment"},
      {"application/octet-stream", "attachment"},
      {"font/woff2", "attachment"},
      {"application/font-woff", "attachment"},
  };
  // The filename argument is plain ASCII here, so only the kind varies and no extended filename*
  // part is expected.
  for (const auto& [type, kind] : cases)
    EXPECT_EQ(content_disposition_value(type, "f.x"), std::string(kind) + "; filename=\"f.x\"") << type;
}

// In the quoted form a double quote and a backslash are escaped with a backslash and other bytes
// pass through, except CR and LF; filename*= with percent-encoded UTF-8 is added for a name with
// non-ASCII bytes or control characters, and not for the first, ASCII-only name.
TEST(ContentDisposition, EscapesAndExtendedForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"a \"q\" b\\c.txt", R"(inline; filename="a \"q\" b\\c.txt")"},
      {"\xC3\xA9t\xC3\xA9.txt", "inline; filename=\"\xC3\xA9t\xC3\xA9.txt\"; filename*=UTF-8''%C3%A9t%C3%A9.txt"},
      // Space, '-', '(' and '%' are encoded in the extended form; the listed
      // punctuation stays.
      {"\xE2\x82\xAC a-b(1)%!#$&+.^_`|~.txt",
       "inline; filename=\"\xE2\x82\xAC a-b(1)%!#$&+.^_`|~.txt\"; "
       "filename*=UTF-8''%E2%82%AC%20a%2Db%281%29%25!#$&+.^_`|~.txt"},
      // A line break must never reach the header.
      {"a\r\nb.txt", "inline; filename=\"a__b.txt\"; filename*=UTF-8''a%0D%0Ab.txt"},
  };
  // text/plain is always inline, so each expected value starts with "inline".
  for (const auto& [name, value] : cases) EXPECT_EQ(content_disposition_value("text/plain", name), value);
}

// ---- ranges ------------------------------------------------------------------

struct RangeCase {
  // The Range header value as sent.
  const char* value;
  // The file's length in bytes, against which the range is clipped or refused.
  std::uint64_t size;
  // ByteRange holds a start offset and a byte count, not an end: "bytes=0-9" gives {0, 10}.
  // nullopt means no satisfiable range.
  std::optional<ByteRange> expected;
};

// The first satisfiable element wins ("200-300, 10-19" on 100 bytes gives {10, 10}); an end past
// the file is clipped ("50-500" gives {50, 50}); a suffix takes the last N bytes, or all of them
// when N exceeds the size. Empty list elements are skipped, but any malformed element, a sign, a
// second dash, or an end one more than the largest 64-bit value voids the whole header. The unit
// is matched without regard to case, and no range is satisfiable on an empty file.
TEST(ParseRange, FirstSatisfiableRangeOrNothing) {
  const RangeCase cases[] = {
      {"bytes=0-9", 100, ByteRange{0, 10}},
      {"bytes=90-", 100, ByteRange{90, 10}},
      {"bytes=-10", 100, ByteRange{90, 10}},
      {"bytes=-200", 100, ByteRange{0, 100}},
      {"bytes=50-500", 100, ByteRange{50, 50}},
      {"bytes=99-99", 100, ByteRange{99, 1}},
      {"bytes=0-0", 1, ByteRange{0, 1}},
      {"bytes= 0-1 , 5-6", 100, ByteRange{0, 2}},
      {"bytes=200-300, 10-19", 100, ByteRange{10, 10}},
      {"bytes=,,3-4", 100, ByteRange{3, 2}},
      {"bytes=100-", 100, std::nullopt},
      {"bytes=100-200", 100, std::nullopt},
      {"bytes=-0", 100, std::nullopt},
      {"bytes=", 100, std::nullopt},
      {"", 100, std::nullopt},
      {"bytes=5-1", 100, std::nullopt},
      {"bytes=-", 100, std::nullopt},
      {"bytes=abc", 100, std::nullopt},
      {"bytes=0-1,x", 100, std::nullopt},
      {"bytes=+1-2", 100, std::nullopt},
      {"bytes=1-2-3", 100, std::nullopt},
      {"bytes=0-18446744073709551616", 100, std::nullopt},
      {"Bytes=0-1", 100, ByteRange{0, 2}},
      {"items=0-1", 100, std::nullopt},
      {"bytes=0-", 0, std::nullopt},
      {"bytes=-5", 0, std::nullopt},
  };
  // Value and size are both printed because the same value is satisfiable for one size and not
  // another.
  for (const auto& c : cases) EXPECT_EQ(parse_range(c.value, c.size), c.expected) << c.value << " size " << c.size;
}

// ---- validators and preconditions --------------------------------------------

TEST(HttpDate, ThreeFormsAgreeAndBadDatesFail) {
  constexpr std::time_t kNov6 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), kNov6);
  // The obsolete form with the full weekday, dashes and a two-digit year must name the same
  // instant.
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), kNov6);
  // The asctime form: no comma, no zone, and the day padded with a space rather than a zero.
  EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994"), kNov6);
  // Whatever http_date writes must read back to the same second.
  EXPECT_EQ(parse_http_date(http_date(1700000000)), 1700000000);
  EXPECT_EQ(parse_http_date("Thursday, 01-Jan-30 00:00:00 GMT"), 1893456000);  // two-digit years below 70 are 20xx
  // Parsing is strict: a missing or lower-case zone, a one-digit day in the comma form, an
  // impossible 31 February, an unknown month, hour 25, trailing text or an ISO 8601 timestamp all
  // give nullopt rather than a best guess.
  for (const char* bad : {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 gmt",
                          "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 31 Feb 1994 08:49:37 GMT",
                          "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT",
                          "Sun, 06 Nov 1994 08:49:37 GMT x", "1994-11-06T08:49:37Z"})
    EXPECT_EQ(parse_http_date(bad), std::nullopt) << bad;
}

// The four inputs are, as WholeFileHeadersAndSlice shows, the inode, the size and the modification
// time's seconds and nanoseconds; changing any one of them alone must give a different tag, and
// the tag must match itself under strong comparison.
TEST(EntityTag, QuotedStrongAndChangesWithEachInput) {
  const std::string base = entity_tag(10, 20, 30, 40);
  EXPECT_TRUE(base.size() > 2 && base.front() == '"' && base.back() == '"') << base;
  EXPECT_TRUE(etag_list_matches(base, base, /*weak=*/false));
  for (const auto& other : {entity_tag(11, 20, 30, 40), entity_tag(10, 21, 30, 40), entity_tag(10, 20, 31, 40),
                            entity_tag(10, 20, 30, 41)})
    EXPECT_NE(other, base);
}

TEST(EtagList, StrongAndWeakComparison) {
  // The third argument of etag_list_matches chooses weak comparison, under which a W/ prefix on a
  // listed tag is ignored.
  const std::string etag = "\"abc\"";
  struct Case {
    const char* list;
    bool strong;
    bool weak;
  };
  // "*" matches under both comparisons and empty list elements are skipped, but a single malformed
  // element (unquoted, or with a space inside the quotes) makes the whole list match nothing, even
  // when a well-formed "abc" follows it.
  const Case cases[] = {
      {"\"abc\"", true, true},
      {"*", true, true},
      {"W/\"abc\"", false, true},
      {"\"x\", \"abc\"", true, true},
      {"\"x\",,\"abc\"", true, true},
      {"\"x\"", false, false},
      {"\"ab\"", false, false},
      {"abc", false, false},          // unquoted: malformed
      {"\"x\", abc, \"abc\"", false, false},  // a malformed list names nothing
      {"\"a b\", \"abc\"", false, false},   // a space is no tag character
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(etag_list_matches(c.list, etag, false), c.strong) << c.list;
    EXPECT_EQ(etag_list_matches(c.list, etag, true), c.weak) << c.list;
  }
}

struct PreconditionCase {
  const char* name;
  // Inserted in order; a field listed twice becomes two header lines, as IfMatchOnSecondLine
  // needs.
  std::vector<std::pair<http::field, std::string>> headers;
  Precondition expected;
};

void PrintTo(const PreconditionCase& c, std::ostream* os) { *os << c.name; }

class Preconditions : public testing::TestWithParam<PreconditionCase> {};

// The current validators of the file being asked about.
constexpr std::string_view kTag = "\"abc\"";
constexpr std::time_t kModified = 784111777;
// kModified written as an HTTP date; kBefore and kAfter are one second either side of it.
const std::string kAtModified = "Sun, 06 Nov 1994 08:49:37 GMT";
const std::string kBefore = "Sun, 06 Nov 1994 08:49:36 GMT";
const std::string kAfter = "Sun, 06 Nov 1994 08:49:38 GMT";

TEST_P(Preconditions, Outcome) {
  RequestHead request;
  for (const auto& [field, value] : GetParam().headers) request.insert(field, value);
  // evaluate_preconditions receives the file's tag and modification time directly, so no file is
  // needed.
  EXPECT_EQ(evaluate_preconditions(request, kTag, kModified), GetParam().expected);
}

using F = http::field;
// If-Match uses strong comparison, so W/"abc" fails, and when present it hides
// If-Unmodified-Since; If-None-Match uses weak comparison and hides If-Modified-Since. A date that
// does not parse is ignored ("yesterday" passes), a modified-since date equal to or after the
// file's time gives not_modified, and failed wins over not_modified when both apply. Two If-Match
// lines are read as one list.
INSTANTIATE_TEST_SUITE_P(
    Table, Preconditions,
    testing::Values(
        PreconditionCase{"None", {}, Precondition::pass},
        PreconditionCase{"IfMatchSame", {{F::if_match, "\"abc\""}}, Precondition::pass},
        PreconditionCase{"IfMatchStar", {{F::if_match, "*"}}, Precondition::pass},
        PreconditionCase{"IfMatchOther", {{F::if_match, "\"x\""}}, Precondition::failed},
        PreconditionCase{"IfMatchWeakFailsStrongComparison", {{F::if_match, "W/\"abc\""}}, Precondition::failed},
        PreconditionCase{"IfMatchOnSecondLine", {{F::if_match, "\"x\""}, {F::if_match, "\"abc\""}},
                         Precondition::pass},
        PreconditionCase{"UnmodifiedSinceBefore", {{F::if_unmodified_since, kBefore}}, Precondition::failed},
        PreconditionCase{"UnmodifiedSinceSame", {{F::if_unmodified_since, kAtModified}}, Precondition::pass},
        PreconditionCase{"UnmodifiedSinceGarbage", {{F::if_unmodified_since, "yesterday"}}, Precondition::pass},
        PreconditionCase{"IfMatchHidesUnmodifiedSince",
                         {{F::if_match, "\"abc\""}, {F::if_unmodified_since, kBefore}}, Precondition::pass},
        PreconditionCase{"NoneMatchSame", {{F::if_none_match, "\"abc\""}}, Precondition::not_modified},
        PreconditionCase{"NoneMatchWeak", {{F::if_none_match, "W/\"abc\""}}, Precondition::not_modified},
        PreconditionCase{"NoneMatchStar", {{F::if_none_match, "*"}}, Precondition::not_modified},
        PreconditionCase{"NoneMatchOther", {{F::if_none_match, "\"x\""}}, Precondition::pass},
        PreconditionCase{"ModifiedSinceSame", {{F::if_modified_since, kAtModified}}, Precondition::not_modified},
        PreconditionCase{"ModifiedSinceAfter", {{F::if_modified_since, kAfter}}, Precondition::not_modified},
        PreconditionCase{"ModifiedSinceBefore", {{F::if_modified_since, kBefore}}, Precondition::pass},
        PreconditionCase{"NoneMatchHidesModifiedSince",
                         {{F::if_none_match, "\"x\""}, {F::if_modified_since, kAtModified}}, Precondition::pass},
        PreconditionCase{"FailedWinsOverNotModified",
                         {{F::if_match, "\"x\""}, {F::if_none_match, "\"abc\""}}, Precondition::failed}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- ranges and If-Range ------------------------------------------------------

struct IfRangeCase {
  const char* name;
  std::vector<std::pair<http::field, std::string>> headers;
  // kWhole, kPart or kUnsatisfiable below, or an unreadable result built in place.
  RangeRequest expected;
};

void PrintTo(const IfRangeCase& c, std::ostream* os) { *os << c.name; }

class RangeAndIfRange : public testing::TestWithParam<IfRangeCase> {};

constexpr std::string_view kFileTag = "\"abc\"";
constexpr std::time_t kFileModified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
using Kind = RangeRequest::Kind;

TEST_P(RangeAndIfRange, WhatTheRequestAsksOfTheFile) {
  RequestHead request;
  for (const auto& [field, value] : GetParam().headers) request.insert(field, value);
  // The file is 100 bytes with tag kFileTag and time kFileModified in every case.
  EXPECT_EQ(requested_range(request, 100, kFileTag, kFileModified), GetParam().expected);
}

// "bytes=10-19" on 100 bytes: start 10, count 10.
const RangeRequest kPart{Kind::part, {10, 10}};
// The default RangeRequest asks for the whole file.
const RangeRequest kWhole{};
const RangeRequest kUnsatisfiable{Kind::unsatisfiable, {}};

// A unit other than bytes is ignored, even when its numbers would be out of range, but a missing
// unit or one with a space is unsatisfiable, and a value that is not header text is unreadable (a
// 400 in RangeAnswers). If-Range without Range changes nothing; with Range, only one field holding
// exactly the current strong tag (surrounding spaces trimmed) or exactly the file's date keeps the
// part, and a weak tag, a list, "*", a repeated field, an earlier or later date, garbage or an
// empty value all give the whole file.
INSTANTIATE_TEST_SUITE_P(
    Table, RangeAndIfRange,
    testing::Values(
        IfRangeCase{"NoRange", {}, kWhole},
        IfRangeCase{"IfRangeWithoutRange", {{F::if_range, "\"x\""}}, kWhole},
        IfRangeCase{"Bytes", {{F::range, "bytes=10-19"}}, kPart},
        IfRangeCase{"BytesAnyCase", {{F::range, "BYTES=10-19"}}, kPart},
        IfRangeCase{"OtherUnitIgnored", {{F::range, "items=0-1"}}, kWhole},
        IfRangeCase{"OtherUnitNeverUnsatisfiable", {{F::range, "lines=500-"}}, kWhole},
        IfRangeCase{"NoUnit", {{F::range, "0-1"}}, kUnsatisfiable},
        IfRangeCase{"UnitNotAToken", {{F::range, "by tes=0-1"}}, kUnsatisfiable},
        IfRangeCase{"Unsatisfiable", {{F::range, "bytes=500-"}}, kUnsatisfiable},
        IfRangeCase{"NotHeaderText", {{F::range, "bytes=0-\xC3\xA9"}}, RangeRequest{Kind::unreadable, {}}},
        IfRangeCase{"SameTag", {{F::range, "bytes=10-19"}, {F::if_range, "\"abc\""}}, kPart},
        IfRangeCase{"SameTagSpaced", {{F::range, "bytes=10-19"}, {F::if_range, " \"abc\" "}}, kPart},
        IfRangeCase{"OtherTag", {{F::range, "bytes=10-19"}, {F::if_range, "\"old\""}}, kWhole},
        IfRangeCase{"WeakTag", {{F::range, "bytes=10-19"}, {F::if_range, "W/\"abc\""}}, kWhole},
        IfRangeCase{"TagList", {{F::range, "bytes=10-19"}, {F::if_range, "\"x\", \"abc\""}}, kWhole},
        IfRangeCase{"Star", {{F::range, "bytes=10-19"}, {F::if_range, "*"}}, kWhole},
        IfRangeCase{"TwoFields", {{F::range, "bytes=10-19"}, {F::if_range, "\"abc\""}, {F::if_range, "\"abc\""}},
                    kWhole},
        IfRangeCase{"SameDate", {{F::range, "bytes=10-19"}, {F::if_range, "Sun, 06 Nov 1994 08:49:37 GMT"}}, kPart},
        IfRangeCase{"SameDateOldForm", {{F::range, "bytes=10-19"}, {F::if_range, "Sunday, 06-Nov-94 08:49:37 GMT"}},
                    kPart},
        IfRangeCase{"EarlierDate", {{F::range, "bytes=10-19"}, {F::if_range, "Sun, 06 Nov 1994 08:49:36 GMT"}},
                    kWhole},
        IfRangeCase{"LaterDate", {{F::range, "bytes=10-19"}, {F::if_range, "Sun, 06 Nov 1994 08:49:38 GMT"}}, kWhole},
        IfRangeCase{"Garbage", {{F::range, "bytes=10-19"}, {F::if_range, "yesterday"}}, kWhole},
        IfRangeCase{"Empty", {{F::range, "bytes=10-19"}, {F::if_range, ""}}, kWhole},
        // Another version's range is never judged: the whole file follows.
        IfRangeCase{"StaleAndUnsatisfiable", {{F::range, "bytes=500-"}, {F::if_range, "\"old\""}}, kWhole}),
    [](const auto& info) { return std::string(info.param.name); });

// Every type gets "sandbox"; video and audio also get allow-same-origin and raster images get
// nothing more, while everything else, SVG, HTML, XML, PDF, plain text and an empty type included,
// adds default-src 'none'.
TEST(DownloadPolicy, SandboxAlwaysAndNothingLoadedButMediaAndRasterImages) {
  const std::pair<const char*, const char*> cases[] = {
      {"video/mp4", "sandbox allow-same-origin"},
      {"video/webm", "sandbox allow-same-origin"},
      {"audio/mpeg", "sandbox allow-same-origin"},
      {"image/jpeg", "sandbox"},
      {"image/png", "sandbox"},
      {"image/x-icon", "sandbox"},
      {"image/svg+xml", "sandbox; default-src 'none'"},
      {"text/html; charset=utf-8", "sandbox; default-src 'none'"},
      {"text/xml", "sandbox; default-src 'none'"},
      {"application/pdf", "sandbox; default-src 'none'"},
      {"application/octet-stream", "sandbox; default-src 'none'"},
      {"text/plain; charset=utf-8", "sandbox; default-src 'none'"},
      {"", "sandbox; default-src 'none'"},
  };
  for (const auto& [type, policy] : cases) EXPECT_EQ(download_policy(type), policy) << type;
}

// ---- serving from a folder ----------------------------------------------------

std::string slice_bytes(const FileSlice& slice) {
  // A slice held in memory is copied straight out; otherwise the bytes are read from the
  // descriptor.
  if (const char* held = slice.memory()) return std::string(held, slice.length);
  std::string out(slice.length, '\0');
  // pread reads at the slice's offset without moving the descriptor's own position, so reading a
  // slice twice gives the same bytes.
  const auto got = ::pread(slice.descriptor(), out.data(), out.size(), static_cast<off_t>(slice.offset));
  // A failed read yields an empty string and a short one a shorter string, so either shows up as a
  // mismatch in the comparison.
  out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return out;
}

// A missing header is returned as "<absent>" so tests can compare presence and value in one
// EXPECT_EQ.
std::string header(const Reply& reply, http::field name) {
  auto it = reply.head.find(name);
  return it == reply.head.end() ? "<absent>" : std::string(it->value());
}

// For headers looked up by name, such as X-Content-Type-Options and Cross-Origin-Resource-Policy.
std::string header(const Reply& reply, std::string_view name) {
  auto it = reply.head.find(name);
  return it == reply.head.end() ? "<absent>" : std::string(it->value());
}

// root_ holds the served folder static/ plus out/x and secret.txt outside it with the text
// OUTSIDE, so any answer that escapes the folder differs from static/out/x, which says inside.
class ServeFolder : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "velmar-static-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in the buffer in place, so the string's own storage is
    // passed; on failure the assertion ends SetUp.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    folder_ = root_ / "static";
    fs::create_directories(folder_ / "sub");
    fs::create_directories(folder_ / "out");
    fs::create_directories(root_ / "out");
    write(folder_ / "index.html", "<!doctype html>");
    write(folder_ / "app.js", "let x;");
    write(folder_ / "style.css", "body{}");
    write(folder_ / "info.json", "{}");
    write(folder_ / "font.woff2", "wOF2");
    write(folder_ / "\xC3\xA9t\xC3\xA9.txt", "summer");
    write(folder_ / "out" / "x", "inside");
    write(root_ / "out" / "x", "OUTSIDE");
    write(root_ / "secret.txt", "OUTSIDE");
    // Byte i of the clip is 'a' + i % 26, so a slice shows where it was cut from: byte 27 is 'b'
    // and bytes 10 to 19 are "klmnopqrst".
    clip_.resize(100);
    for (std::size_t i = 0; i < clip_.size(); ++i) clip_[i] = static_cast<char>('a' + i % 26);
    write(folder_ / "clip.mp4", clip_);
    // An absolute link to a file outside the folder.
    fs::create_symlink(root_ / "secret.txt", folder_ / "escape.txt");
    // A link to the parent of the folder, through which out/x and secret.txt outside could be
    // reached.
    fs::create_symlink(root_, folder_ / "up");
    // A relative link that stays inside the folder.
    fs::create_symlink("index.html", folder_ / "alias.html");
  }
  // Removes the whole tree, including the files outside the served folder.
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& path, std::string_view bytes) {
    // An ofstream opened without app truncates, so this also rewrites an existing file in place,
    // as the tests that change clip.mp4 rely on.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // disposition false makes a mount that sends no Content-Disposition, as
  // PreviewMountNeverSendsDisposition checks.
  Reply get(std::string_view tail, std::vector<std::pair<http::field, std::string>> headers = {},
            http::verb method = http::verb::get, bool disposition = true) const {
    RequestHead request;
    request.method(method);
    for (const auto& [field, value] : headers) request.insert(field, value);
    // A new StaticMount for each request, so nothing from an earlier answer is reused.
    return StaticMount(folder_, disposition).serve(request, tail);
  }

  fs::path root_;
  fs::path folder_;
  std::string clip_;
};

// The link alias.html is served under its own name, and the name with non-ASCII bytes gets the
// extended filename* form.
TEST_F(ServeFolder, ContentTypeAndDispositionPerFile) {
  const struct {
    const char* tail;
    const char* type;
    const char* disposition;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8", "inline; filename=\"index.html\""},
      {"/app.js", "application/javascript; charset=utf-8", "inline; filename=\"app.js\""},
      {"/style.css", "text/css; charset=utf-8", "inline; filename=\"style.css\""},
      {"/info.json", "application/json", "inline; filename=\"info.json\""},
      {"/clip.mp4", "video/mp4", "inline; filename=\"clip.mp4\""},
      {"/font.woff2", "font/woff2", "attachment; filename=\"font.woff2\""},
      {"/\xC3\xA9t\xC3\xA9.txt", "text/plain; charset=utf-8",
       "inline; filename=\"\xC3\xA9t\xC3\xA9.txt\"; filename*=UTF-8''%C3%A9t%C3%A9.txt"},
      // The link's own name decides, not its target's.
      {"/alias.html", "text/html; charset=utf-8", "inline; filename=\"alias.html\""},
  };
  for (const auto& c : cases) {
    const Reply reply = get(c.tail);
    EXPECT_EQ(reply.head.result(), http::status::ok) << c.tail;
    EXPECT_EQ(header(reply, http::field::content_type), c.type) << c.tail;
    EXPECT_EQ(header(reply, http::field::content_disposition), c.disposition) << c.tail;
  }
}

// A plain GET answers 200 with the full length, advertises byte ranges and sends no Content-Range.
TEST_F(ServeFolder, WholeFileHeadersAndSlice) {
  const Reply reply = get("/clip.mp4");
  ASSERT_EQ(reply.head.result(), http::status::ok);
  EXPECT_EQ(header(reply, http::field::content_length), "100");
  EXPECT_EQ(header(reply, http::field::accept_ranges), "bytes");
  EXPECT_EQ(header(reply, http::field::content_range), "<absent>");
  struct stat st {};
  ASSERT_EQ(::stat((folder_ / "clip.mp4").c_str(), &st), 0);
  // Last-Modified carries only the whole seconds of the modification time.
  EXPECT_EQ(header(reply, http::field::last_modified), http_date(st.st_mtim.tv_sec));
  // The tag is built from the inode, the size and both parts of the modification time, so a rename
  // over the file or a rewrite within the same second still changes it.
  EXPECT_EQ(header(reply, http::field::etag),
            entity_tag(st.st_ino, 100, st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
  // The bytes travel in reply.file, never in the head's body.
  EXPECT_TRUE(reply.head.body().empty());
  ASSERT_TRUE(reply.file.has_value());
  EXPECT_EQ(slice_bytes(*reply.file), clip_);
}

TEST_F(ServeFolder, PreviewMountNeverSendsDisposition) {
  // Covers a whole-file answer and a 416 answer; neither may carry a disposition, while both still
  // carry an ETag.
  for (const auto& [tail, range] : {std::pair{"/clip.mp4", ""}, std::pair{"/clip.mp4", "bytes=500-"}}) {
    std::vector<std::pair<http::field, std::string>> headers;
    // An empty range string means no Range header at all: *range is then the terminating zero.
    if (*range) headers.emplace_back(http::field::range, range);
    const Reply reply = get(tail, headers, http::verb::get, /*disposition=*/false);
    EXPECT_NE(header(reply, http::field::etag), "<absent>");
    EXPECT_EQ(header(reply, http::field::content_disposition), "<absent>") << range;
  }
}

TEST_F(ServeFolder, RangeAnswers) {
  const Reply partial = get("/clip.mp4", {{http::field::range, "bytes=10-19"}});
  EXPECT_EQ(partial.head.result(), http::status::partial_content);
  // Content-Range gives the inclusive last byte, 19, while Content-Length gives the count, 10.
  EXPECT_EQ(header(partial, http::field::content_range), "bytes 10-19/100");
  EXPECT_EQ(header(partial, http::field::content_length), "10");
  ASSERT_TRUE(partial.file.has_value());
  EXPECT_EQ(slice_bytes(*partial.file), clip_.substr(10, 10));

  const Reply suffix = get("/clip.mp4", {{http::field::range, "bytes=-5"}});
  // "bytes=-5" on 100 bytes is the last five: 95 through 99.
  EXPECT_EQ(header(suffix, http::field::content_range), "bytes 95-99/100");
  ASSERT_TRUE(suffix.file.has_value());
  EXPECT_EQ(slice_bytes(*suffix.file), clip_.substr(95));

  for (const char* bad : {"bytes=100-", "bytes=", "bytes 0-1"}) {
    const Reply refused = get("/clip.mp4", {{http::field::range, bad}});
    EXPECT_EQ(refused.head.result(), http::status::range_not_satisfiable) << bad;
    EXPECT_EQ(header(refused, http::field::content_range), "bytes */100") << bad;
    EXPECT_EQ(header(refused, http::field::content_length), "0") << bad;
    EXPECT_EQ(header(refused, http::field::accept_ranges), "bytes") << bad;
    EXPECT_FALSE(refused.file.has_value()) << bad;
    EXPECT_TRUE(refused.head.body().empty()) << bad;
  }

  // A range in a unit other than bytes is ignored; the unit's letter case is not.
  for (const char* other : {"lines=1-2", "items=0-1", "items=500-"}) {
    // The whole clip is sent as if no Range had been given.
    const Reply whole = get("/clip.mp4", {{http::field::range, other}});
    EXPECT_EQ(whole.head.result(), http::status::ok) << other;
    EXPECT_EQ(header(whole, http::field::content_range), "<absent>") << other;
    ASSERT_TRUE(whole.file.has_value()) << other;
    EXPECT_EQ(slice_bytes(*whole.file), clip_) << other;
  }
  // "Bytes" is still the bytes unit, so this is a partial answer.
  EXPECT_EQ(header(get("/clip.mp4", {{http::field::range, "Bytes=1-2"}}), http::field::content_range), "bytes 1-2/100");

  // A Range value that is not header text is a 400, not a 416, with no body.
  const Reply unreadable = get("/clip.mp4", {{http::field::range, "bytes=0-\xC3\xA9"}});
  EXPECT_EQ(unreadable.head.result(), http::status::bad_request);
  EXPECT_EQ(header(unreadable, http::field::content_length), "0");
  EXPECT_FALSE(unreadable.file.has_value());
}

TEST_F(ServeFolder, ConditionalAnswers) {
  // Each call serves the same unchanged file, so both values are the current ones.
  const std::string etag = header(get("/clip.mp4"), http::field::etag);
  const std::string modified = header(get("/clip.mp4"), http::field::last_modified);

  const Reply not_modified = get("/clip.mp4", {{http::field::if_none_match, etag}});
  EXPECT_EQ(not_modified.head.result(), http::status::not_modified);
  // A 304 repeats the tag and Accept-Ranges but sends no Content-Length and no bytes.
  EXPECT_EQ(header(not_modified, http::field::etag), etag);
  EXPECT_EQ(header(not_modified, http::field::accept_ranges), "bytes");
  EXPECT_EQ(header(not_modified, http::field::content_length), "<absent>");
  EXPECT_FALSE(not_modified.file.has_value());
  EXPECT_TRUE(not_modified.head.body().empty());

  EXPECT_EQ(get("/clip.mp4", {{http::field::if_modified_since, modified}}).head.result(), http::status::not_modified);

  // If-Match fails, so the answer is 412 although If-None-Match alone would give 304.
  const Reply failed = get("/clip.mp4", {{http::field::if_match, "\"other\""}, {http::field::if_none_match, etag}});
  EXPECT_EQ(failed.head.result(), http::status::precondition_failed);
  EXPECT_EQ(header(failed, http::field::content_length), "0");
  EXPECT_FALSE(failed.file.has_value());

  EXPECT_EQ(get("/clip.mp4", {{http::field::if_match, etag}}).head.result(), http::status::ok);
  // Range is judged before the validators.
  EXPECT_EQ(get("/clip.mp4", {{http::field::range, "bytes=500-"}, {http::field::if_none_match, etag}}).head.result(),
            http::status::range_not_satisfiable);
  // A satisfiable range does not stand in the way of a 304.
  EXPECT_EQ(get("/clip.mp4", {{http::field::range, "bytes=0-1"}, {http::field::if_none_match, etag}}).head.result(),
            http::status::not_modified);

  // A rewritten file gets a new tag, so the old one no longer matches.
  write(folder_ / "clip.mp4", clip_ + "more");
  // The file is now 104 bytes, and since the size is part of the tag, the old tag no longer
  // matches and the full file is sent.
  EXPECT_EQ(get("/clip.mp4", {{http::field::if_none_match, etag}}).head.result(), http::status::ok);
}

TEST_F(ServeFolder, IfRangeSendsThePartOnlyWhileItNamesTheFileStrongly) {
  const Reply plain = get("/clip.mp4");
  const std::string etag = header(plain, http::field::etag);
  const std::string modified = header(plain, http::field::last_modified);
  struct stat st {};
  ASSERT_EQ(::stat((folder_ / "clip.mp4").c_str(), &st), 0);
  const struct {
    std::string if_range;
    bool partial;
  } cases[] = {
      {etag, true},
      {modified, true},
      {"W/" + etag, false},  // weak tags never match here
      {"\"1:2:3:4\"", false},
      {http_date(st.st_mtim.tv_sec - 1), false},
      {http_date(st.st_mtim.tv_sec + 1), false},  // only the exact date names the file
      {"yesterday", false},
      {etag + ", " + etag, false},
  };
  // Each validator is tried with a satisfiable and an unsatisfiable range; only a validator that
  // names the current file lets the range count at all.
  for (const auto& c : cases) {
    for (const char* range : {"bytes=10-19", "bytes=500-"}) {
      const Reply reply = get("/clip.mp4", {{http::field::range, range}, {http::field::if_range, c.if_range}});
      if (c.partial) {
        // The range still decides between 206 and 416.
        EXPECT_NE(reply.head.result(), http::status::ok) << c.if_range << " " << range;
        continue;
      }
      // Otherwise the range is dropped and the full 100 bytes follow, even for "bytes=500-", which
      // would be a 416 on its own.
      EXPECT_EQ(reply.head.result(), http::status::ok) << c.if_range << " " << range;
      EXPECT_EQ(header(reply, http::field::content_range), "<absent>") << c.if_range;
      EXPECT_EQ(header(reply, http::field::content_length), "100") << c.if_range;
      ASSERT_TRUE(reply.file.has_value()) << c.if_range;
      EXPECT_EQ(slice_bytes(*reply.file), clip_) << c.if_range;
    }
  }

  // A resumed download of a file that was rewritten meanwhile starts again.
  write(folder_ / "clip.mp4", clip_.substr(0, 30));
  // The file is now 30 bytes with a new tag, so the old tag in If-Range no longer names it and all
  // 30 bytes are sent with 200.
  const Reply rewritten = get("/clip.mp4", {{http::field::range, "bytes=10-"}, {http::field::if_range, etag}});
  EXPECT_EQ(rewritten.head.result(), http::status::ok);
  EXPECT_EQ(header(rewritten, http::field::content_length), "30");
}

// Both headers appear on success, partial, 416, 304, HEAD, 404, 400 and 405 answers alike.
TEST_F(ServeFolder, EveryAnswerForbidsSniffingAndOtherSitesEmbedding) {
  const std::string etag = header(get("/clip.mp4"), http::field::etag);
  const struct {
    const char* tail;
    std::vector<std::pair<http::field, std::string>> headers;
    http::verb method;
  } cases[] = {
      {"/clip.mp4", {}, http::verb::get},
      {"/clip.mp4", {{http::field::range, "bytes=1-2"}}, http::verb::get},
      {"/clip.mp4", {{http::field::range, "bytes=500-"}}, http::verb::get},
      {"/clip.mp4", {{http::field::if_none_match, etag}}, http::verb::get},
      {"/clip.mp4", {}, http::verb::head},
      {"/missing", {}, http::verb::get},
      {"/.hidden", {}, http::verb::get},
      {"/sub", {}, http::verb::get},
      {"/clip.mp4", {}, http::verb::post},
  };
  for (const auto& c : cases) {
    const Reply reply = get(c.tail, c.headers, c.method);
    EXPECT_EQ(header(reply, "X-Content-Type-Options"), "nosniff") << c.tail << " " << reply.head.result();
    EXPECT_EQ(header(reply, "Cross-Origin-Resource-Policy"), "same-origin") << c.tail << " " << reply.head.result();
  }

  // The clients the cross-origin policy allows may embed; the extension's
  // pages name themselves even when they only show an image.
  const std::pair<const char*, const char*> origins[] = {
      {"moz-extension://4f7c-any", "<absent>"},
      {"http://127.0.0.1:49333", "<absent>"},
      {"https://a.test", "same-origin"},
      {"null", "same-origin"},
  };
  // An extension origin and the server's own origin lose Cross-Origin-Resource-Policy; any other
  // origin, "null" included, keeps same-origin, and nosniff stays for all.
  for (const auto& [origin, policy] : origins) {
    const Reply reply = get("/clip.mp4", {{http::field::origin, origin}});
    EXPECT_EQ(header(reply, "Cross-Origin-Resource-Policy"), policy) << origin;
    EXPECT_EQ(header(reply, "X-Content-Type-Options"), "nosniff") << origin;
  }
}

// HEAD keeps the status and the lengths a GET would have but never carries a slice.
TEST_F(ServeFolder, HeadKeepsStatusAndHeadersWithoutBody) {
  const Reply file = get("/clip.mp4", {}, http::verb::head);
  EXPECT_EQ(file.head.result(), http::status::ok);
  EXPECT_EQ(header(file, http::field::content_length), "100");
  EXPECT_EQ(header(file, http::field::content_type), "video/mp4");
  EXPECT_FALSE(file.file.has_value());

  const Reply partial = get("/clip.mp4", {{http::field::range, "bytes=0-3"}}, http::verb::head);
  EXPECT_EQ(partial.head.result(), http::status::partial_content);
  EXPECT_EQ(header(partial, http::field::content_length), "4");
  EXPECT_FALSE(partial.file.has_value());

  const Reply refused = get("/.hidden", {}, http::verb::head);
  EXPECT_EQ(refused.head.result(), http::status::bad_request);
  // A refused HEAD announces the length of the text a GET would send, kStart here, yet its body is
  // empty.
  EXPECT_EQ(header(refused, http::field::content_length), std::to_string(kStart.size()));
  EXPECT_TRUE(refused.head.body().empty());
}

// Any method but GET and HEAD gets 405 before the path is looked at, so a hidden or missing path
// gets the same answer as a real file.
TEST_F(ServeFolder, OtherMethodsGet405BeforeAnyCheck) {
  for (auto method : {http::verb::post, http::verb::put, http::verb::options, http::verb::delete_}) {
    for (const char* tail : {"/index.html", "/.hidden", "/missing"}) {
      const Reply reply = get(tail, {}, method);
      EXPECT_EQ(reply.head.result(), http::status::method_not_allowed) << tail;
      EXPECT_EQ(reply.head.body(), "Request did not meet this resource's requirements.");
      EXPECT_EQ(header(reply, http::field::content_type), "text/plain; charset=utf-8");
      // The fixed body "Request did not meet this resource's requirements." is 50 bytes.
      EXPECT_EQ(header(reply, http::field::content_length), "50");
      // No Allow header is sent with the 405.
      EXPECT_EQ(header(reply, http::field::allow), "<absent>");
    }
  }
}

TEST_F(ServeFolder, SegmentRulesAnswer400WithTheirText) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"/%FF", kNotUtf8}, {"/sub%2Findex.html", kSlash}, {"/.hidden", kStart},
      {"/*", kStart},     {"/index.html:", kEnd},        {"/a>", kEnd},
      {"/a<", kEnd},
  };
  // Each refusal's body is exactly the checker's text, served as UTF-8 plain text.
  for (const auto& [tail, text] : cases) {
    const Reply reply = get(tail);
    EXPECT_EQ(reply.head.result(), http::status::bad_request) << tail;
    EXPECT_EQ(reply.head.body(), text) << tail;
    EXPECT_EQ(header(reply, http::field::content_type), "text/plain; charset=utf-8");
  }
}

TEST_F(ServeFolder, DirectoriesAreNotRendered) {
  // "" and "/" are the mount root, "//" is only empty segments and "/sub/.." resolves back to the
  // root, so all of them reach a folder.
  for (const char* tail : {"", "/", "/sub", "/sub/", "//", "/sub/.."}) {
    const Reply reply = get(tail);
    EXPECT_EQ(reply.head.result(), http::status::not_found) << tail;
    EXPECT_EQ(reply.head.body(), "Unable to render directory without index file") << tail;
    EXPECT_EQ(header(reply, http::field::content_type), "text/plain; charset=utf-8");
  }
}

// The body is the system's message for the error followed by its number in parentheses; a missing
// file or folder gives 404, while a path that goes on through a regular file gives 500.
TEST_F(ServeFolder, OpenErrorsCarryTheSystemText) {
  const struct {
    const char* tail;
    http::status status;
    const char* body;
  } cases[] = {
      {"/missing.html", http::status::not_found, "No such file or directory (os error 2)"},
      {"/sub/missing", http::status::not_found, "No such file or directory (os error 2)"},
      {"/index.html/x", http::status::internal_server_error, "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    const Reply reply = get(c.tail);
    EXPECT_EQ(reply.head.result(), c.status) << c.tail;
    EXPECT_EQ(reply.head.body(), c.body) << c.tail;
    EXPECT_EQ(header(reply, http::field::content_type), "text/plain; charset=utf-8");
  }
}

TEST_F(ServeFolder, UnreadableFileIs403) {
  // Root reads a file with no permissions, so the 403 could not be produced.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file; the end-to-end scenario covers this as nobody";
  // With all permission bits removed opening fails, which is answered 403 with the system's text.
  fs::permissions(folder_ / "index.html", fs::perms::none);
  const Reply reply = get("/index.html");
  EXPECT_EQ(reply.head.result(), http::status::forbidden);
  EXPECT_EQ(reply.head.body(), "Permission denied (os error 13)");
}

TEST_F(ServeFolder, TrailingSlashOnFileServesIt) {
  // The trailing slash is dropped by the path rules, so the file itself is served.
  const Reply reply = get("/index.html/");
  EXPECT_EQ(reply.head.result(), http::status::ok);
  ASSERT_TRUE(reply.file.has_value());
  EXPECT_EQ(slice_bytes(*reply.file), "<!doctype html>");
}

TEST_F(ServeFolder, DotDotStaysInsideTheFolder) {
  // ".." stops at the mount root, so each of these reads static/out/x (inside) and never
  // root_/out/x (OUTSIDE).
  for (const char* tail : {"/../out/x", "/../../out/x", "/sub/../../out/x"}) {
    const Reply reply = get(tail);
    ASSERT_EQ(reply.head.result(), http::status::ok) << tail;
    ASSERT_TRUE(reply.file.has_value());
    EXPECT_EQ(slice_bytes(*reply.file), "inside") << tail;
  }
  // Clamped the same way, this asks for static/secret.txt, which does not exist.
  EXPECT_EQ(get("/../secret.txt").head.result(), http::status::not_found);
}

TEST_F(ServeFolder, SymlinksLeavingTheFolderLookMissing) {
  // A link whose target lies outside the folder is answered exactly as a missing file, body
  // included, whether the link names a file or a folder.
  for (const char* tail : {"/escape.txt", "/up/secret.txt", "/up/out/x"}) {
    const Reply reply = get(tail);
    EXPECT_EQ(reply.head.result(), http::status::not_found) << tail;
    EXPECT_EQ(reply.head.body(), "No such file or directory (os error 2)") << tail;
    EXPECT_FALSE(reply.file.has_value()) << tail;
  }
  // Links whose target stays inside are followed, relative or absolute,
  // and so is a link to a folder inside.
  fs::create_symlink(folder_ / "index.html", folder_ / "absolute.html");
  // A relative link to a folder inside, through which deep.txt is reached.
  fs::create_symlink("sub", folder_ / "sub-link");
  write(folder_ / "sub" / "deep.txt", "deep");
  for (const auto& [tail, bytes] : {std::pair{"/alias.html", "<!doctype html>"},
                                    std::pair{"/absolute.html", "<!doctype html>"},
                                    std::pair{"/sub-link/deep.txt", "deep"}}) {
    const Reply inside = get(tail);
    ASSERT_TRUE(inside.file.has_value()) << tail;
    EXPECT_EQ(slice_bytes(*inside.file), bytes) << tail;
  }
}

TEST_F(ServeFolder, FolderCreatedAfterTheMountIsServed) {
  // The folder does not exist when the mount is made; the same mount object serves it once it
  // appears.
  const StaticMount mount(root_ / "later", false);
  RequestHead request;
  request.method(http::verb::get);
  const Reply before = mount.serve(request, "/file.txt");
  EXPECT_EQ(before.head.result(), http::status::not_found);
  EXPECT_EQ(before.head.body(), "No such file or directory (os error 2)");

  fs::create_directory(root_ / "later");
  write(root_ / "later" / "file.txt", "late");
  const Reply after = mount.serve(request, "/file.txt");
  EXPECT_EQ(after.head.result(), http::status::ok);
  ASSERT_TRUE(after.file.has_value());
  EXPECT_EQ(slice_bytes(*after.file), "late");
}

TEST_F(ServeFolder, FolderReplacedWhileServingIsOpenedAgain) {
  // Each way ./out or ./static is replaced under a running program: moved
  // to the trash and made again, or a link to the folder pointed elsewhere.
  const struct {
    const char* name;
    bool through_link;
  } cases[] = {{"moved away", false}, {"link retargeted", true}};
  // Each case starts from a clean layout: with through_link, place is a link to v1; otherwise
  // place is the folder itself.
  for (const auto& c : cases) {
    const fs::path place = root_ / "served";
    fs::remove_all(place);
    fs::remove_all(root_ / "trash");
    fs::remove_all(root_ / "v1");
    fs::remove_all(root_ / "v2");
    const fs::path first = c.through_link ? root_ / "v1" : place;
    fs::create_directories(first);
    if (c.through_link) fs::create_directory_symlink(first, place);
    write(first / "old.txt", "old");
    const StaticMount mount(place, false);
    RequestHead request;
    request.method(http::verb::get);
    ASSERT_EQ(mount.serve(request, "/old.txt").head.result(), http::status::ok) << c.name;

    fs::path second;
    if (c.through_link) {
      second = root_ / "v2";
      fs::create_directories(second);
      // The link is removed and made again, pointing at v2, while the mount lives.
      fs::remove(place);
      fs::create_directory_symlink(second, place);
    } else {
      fs::create_directories(root_ / "trash");
      // Once the folder has been moved away, its old file is not found through the mount any more.
      fs::rename(place, root_ / "trash" / "served");
      EXPECT_EQ(mount.serve(request, "/old.txt").head.result(), http::status::not_found) << c.name;
      second = place;
      fs::create_directories(second);
    }
    write(second / "new.txt", "new");
    const Reply fresh = mount.serve(request, "/new.txt");
    EXPECT_EQ(fresh.head.result(), http::status::ok) << c.name;
    ASSERT_TRUE(fresh.file.has_value()) << c.name;
    EXPECT_EQ(slice_bytes(*fresh.file), "new") << c.name;
    // In both cases old.txt stays unreachable, since the new folder does not hold it.
    EXPECT_EQ(mount.serve(request, "/old.txt").head.result(), http::status::not_found) << c.name;
    // The long road for links is taken from the new folder too.
    fs::create_symlink(second / "new.txt", second / "alias.txt");
    // The link's absolute target is spelled through v2, not through place, and must still count as
    // inside the folder the mount now reaches.
    const Reply alias = mount.serve(request, "/alias.txt");
    ASSERT_TRUE(alias.file.has_value()) << c.name;
    EXPECT_EQ(slice_bytes(*alias.file), "new") << c.name;
  }
}

TEST_F(ServeFolder, MountFolderThatIsAFileServesNothing) {
  // The mount's folder is a regular file, so neither the root nor a name under it is served.
  const StaticMount mount(folder_ / "index.html", true);
  RequestHead request;
  request.method(http::verb::get);
  for (const char* tail : {"", "/index.html"})
    EXPECT_EQ(mount.serve(request, tail).head.result(), http::status::not_found) << tail;
}

TEST_F(ServeFolder, NonRegularFilesAreNotOpened) {
  // A named pipe with no writer, standing in for any file that is not regular.
  ASSERT_EQ(::mkfifo((folder_ / "pipe").c_str(), 0644), 0);
  const Reply reply = get("/pipe");  // would block forever if opened for reading
  EXPECT_EQ(reply.head.result(), http::status::not_found);
  EXPECT_FALSE(reply.file.has_value());
}

// An empty file is a 200 with Content-Length 0 and no slice.
TEST_F(ServeFolder, EmptyFileHasNoSlice) {
  write(folder_ / "empty.txt", "");
  const Reply reply = get("/empty.txt");
  EXPECT_EQ(reply.head.result(), http::status::ok);
  EXPECT_EQ(header(reply, http::field::content_length), "0");
  EXPECT_FALSE(reply.file.has_value());
  // No range is satisfiable on zero bytes, so even "bytes=0-" is a 416.
  EXPECT_EQ(get("/empty.txt", {{http::field::range, "bytes=0-"}}).head.result(), http::status::range_not_satisfiable);
}

}  // namespace
}  // namespace velmar
