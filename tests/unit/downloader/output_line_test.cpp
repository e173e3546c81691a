/*
 * Checks how single lines of downloader output turn into update messages and a new current video
 * id, using table-driven gtest cases with `describe` and `outcome_of` flattening results into
 * comparable strings. `interpret_output_line` must match the tables. A fast reader
 * (`read_progress_record`) must accept or decline progress lines as expected. Every line it takes
 * or leaves must give the same messages, figures, current id and number of drawn ids as
 * `interpret_output_line_fully`, checked by `expect_both_readings_agree`. Two fixed-seed random
 * tests stress the fast reader's rounding and its agreement on mutated lines.
 */
#include "downloader/output_line.h"

#include "base/text_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velmar {
namespace {

using Id = std::optional<std::string>;

// Absent optionals print as "-" so an expected string can show a missing title, thumbnail or path
// in place.
std::string opt(const std::optional<std::string>& s) { return s ? *s : "-"; }

// Flattens any message into one line of text so whole message lists compare with `EXPECT_EQ`;
// `std::visit` needs an overload for every alternative, so a new message kind will not compile
// here until it gets a case.
std::string describe(const VelmarUpdateMessage& message) {
  using M = VelmarUpdateMessage;
  struct Visitor {
    std::string operator()(const M::New& m) const {
      return "New " + m.id + " " + m.video_url + " " + opt(m.title) + " " + opt(m.thumbnail);
    }
    std::string operator()(const M::Downloading& m) const {
      // "-" means no progress value at all, unlike a value of zero.
      std::string p = "-";
      if (m.progress) {
        // NaN and infinity are spelled out here so the zero-total cases do not depend on how
        // `format_shortest_double` prints them.
        if (std::isnan(*m.progress)) p = "nan";
        else if (std::isinf(*m.progress)) p = "inf";
        else p = format_shortest_double(*m.progress);
      }
      // For example, a current id of "3" with progress 0.25 gives "Downloading 3 0.25".
      return "Downloading " + m.id + " " + p;
    }
    std::string operator()(const M::PostProcessing& m) const { return "PostProcessing " + m.id; }
    std::string operator()(const M::Complete& m) const { return "Complete " + m.id + " " + opt(m.path); }
    std::string operator()(const M::Extracting& m) const { return "Extracting " + m.id; }
    std::string operator()(const M::Failed& m) const { return "Failed " + m.id; }
    std::string operator()(const M::Remove& m) const { return "Remove " + m.id; }
    std::string operator()(const M::Refresh&) const { return "Refresh"; }
  };
  return std::visit(Visitor{}, message.value);
}

// One table row: the raw line, the current id before it, the expected messages in `describe` form,
// and the expected current id afterwards.
struct LineCase {
  const char* name;
  std::string line;
  Id current;
  std::vector<std::string> messages;
  Id current_after;
};

// Each row of the `INSTANTIATE_TEST_SUITE_P` below runs `Interprets` once.
class OutputLine : public testing::TestWithParam<LineCase> {};

TEST_P(OutputLine, Interprets) {
  const auto& c = GetParam();
  // The id generator counts from zero for each row, so the first New message in a row is always
  // "v0", the second "v1", and so on.
  int next = 0;
  // Paths under /dl/out/ are "inside"; everything else is not.
  const LineContext context{
      "https://request.test/list",
      [&next] { return "v" + std::to_string(next++); },
      [](std::string_view path) -> std::optional<std::string> {
        // The path mapper strips the prefix: "/dl/out/a.mp3" becomes "a.mp3", while
        // "/elsewhere/clip.mp4" gives no path and shows as "Complete 3 -".
        constexpr std::string_view out = "/dl/out/";
        // `substr` clamps at the end of a shorter path, so short paths simply fail to match rather
        // than throwing.
        if (path.substr(0, out.size()) != out) return std::nullopt;
        return std::string(path.substr(out.size()));
      }};

  // `c.current` is the id that status lines apply to; a row with `std::nullopt` models output
  // before any video was announced.
  const auto outcome = interpret_output_line(c.line, c.current, context);

  std::vector<std::string> got;
  for (const auto& m : outcome.messages) got.push_back(describe(m));
  EXPECT_EQ(got, c.messages);
  // Checks the id left for the next line as well, because information objects replace it and every
  // other line must leave it unchanged.
  EXPECT_EQ(outcome.current_id, c.current_after);
}

// The nested `http_headers` value checks that unrelated nested members are passed over without
// disturbing the fields that are read.
const std::string kVideo =
    R"({"_type": "video", "original_url": "https://v.test/1", "title": "Clip", )"
    R"("thumbnail": "https://v.test/1.jpg", "formats": [{"http_headers": {"a": [1, {"b": null}]}}]})";

// Worked cases: three playlist entries draw v0, v1 and v2 and leave "v2" current. 3072/1041376
// prints as the shortest form of that ratio. 18446744073709551615 converts to the same double for
// both counts, so the ratio is 1.0. 0/0 gives nan and 5/0 gives inf. With status and type
// together, PostProcessing for "3" comes before New v0. The last lambda names each test after its
// row.
INSTANTIATE_TEST_SUITE_P(
    Lines, OutputLine,
    testing::Values(
        // Information objects.
        LineCase{"video", kVideo, std::nullopt,
                 {"New v0 https://v.test/1 Clip https://v.test/1.jpg"}, "v0"},
        LineCase{"next_video_replaces_current", kVideo, "3",
                 {"New v0 https://v.test/1 Clip https://v.test/1.jpg"}, "v0"},
        LineCase{"video_null_thumbnail_no_title",
                 R"({"_type":"video","original_url":"u","thumbnail":null,"title":7})", "3",
                 {"New v0 u - -"}, "v0"},
        LineCase{"playlist_three_entries",
                 R"({"_type":"playlist","entries":[{"original_url":"a","title":"A"},)"
                 R"({"original_url":"b","title":"B"},{"original_url":"c","title":"C"}]})",
                 "3", {"New v0 a A -", "New v1 b B -", "New v2 c C -"}, "v2"},
        LineCase{"playlist_empty_entries", R"({"_type":"playlist","entries":[]})", "3", {}, "3"},
        LineCase{"playlist_entries_not_array", R"({"_type":"playlist","entries":{"a":1}})", "3",
                 {}, "3"},
        LineCase{"playlist_skips_non_object_member",
                 R"({"_type":"playlist","entries":[null,{"original_url":"a"},3]})", std::nullopt,
                 {"New v0 a - -"}, "v0"},
        LineCase{"other_type", R"({"_type":"url","url":"u"})", "3", {}, "3"},
        LineCase{"type_not_string", R"({"_type":["video"],"original_url":"u"})", "3", {}, "3"},
        // Entries without "original_url" (a page with several <video> elements).
        LineCase{"fallback_url", R"({"_type":"video","url":"https://m/1.mp4","webpage_url":"w"})",
                 std::nullopt, {"New v0 https://m/1.mp4 - -"}, "v0"},
        LineCase{"fallback_webpage_url",
                 R"({"_type":"video","original_url":null,"url":5,"webpage_url":"https://page"})",
                 std::nullopt, {"New v0 https://page - -"}, "v0"},
        LineCase{"fallback_request_url", R"J({"_type":"video","title":"T (1)"})J", std::nullopt,
                 {"New v0 https://request.test/list T (1) -"}, "v0"},
        // Progress.
        LineCase{"progress",
                 R"({"status":"downloading","downloaded_bytes":3072,"total_bytes":1041376,"eta":0})",
                 "3", {"Downloading 3 " + format_shortest_double(3072.0 / 1041376.0)}, "3"},
        LineCase{"progress_doubles",
                 R"({"status":"downloading","downloaded_bytes":512.5,"total_bytes":2050.0})",
                 "3", {"Downloading 3 0.25"}, "3"},
        LineCase{"progress_large_unsigned",
                 R"({"status":"downloading","downloaded_bytes":18446744073709551615,)"
                 R"("total_bytes":18446744073709551615})",
                 "3", {"Downloading 3 1.0"}, "3"},
        LineCase{"progress_without_total",
                 R"({"status":"downloading","downloaded_bytes":10,"total_bytes_estimate":100})",
                 "3", {"Downloading 3 -"}, "3"},
        LineCase{"progress_total_null",
                 R"({"status":"downloading","downloaded_bytes":10,"total_bytes":null})", "3",
                 {"Downloading 3 -"}, "3"},
        LineCase{"progress_downloaded_as_text",
                 R"({"status":"downloading","downloaded_bytes":"10","total_bytes":100})", "3",
                 {"Downloading 3 -"}, "3"},
        LineCase{"progress_zero_by_zero",
                 R"({"status":"downloading","downloaded_bytes":0,"total_bytes":0})", "3",
                 {"Downloading 3 nan"}, "3"},
        LineCase{"progress_total_zero",
                 R"({"status":"downloading","downloaded_bytes":5,"total_bytes":0})", "3",
                 {"Downloading 3 inf"}, "3"},
        LineCase{"progress_above_one",
                 R"({"status":"downloading","downloaded_bytes":3000,"total_bytes":2000})", "3",
                 {"Downloading 3 1.5"}, "3"},
        // Stages.
        LineCase{"postprocessing", R"({"status": "postprocessing"})", "3", {"PostProcessing 3"},
                 "3"},
        LineCase{"done_inside", R"({"status": "done", "path": "/dl/out/caf\u00e9 \"x\".mp3"})",
                 "3", {"Complete 3 café \"x\".mp3"}, "3"},
        LineCase{"done_outside", R"({"status": "done", "path": "/elsewhere/clip.mp4"})", "3",
                 {"Complete 3 -"}, "3"},
        LineCase{"done_without_path", R"({"status": "done"})", "3", {"Complete 3 -"}, "3"},
        LineCase{"done_path_not_string", R"({"status": "done", "path": ["/dl/out/a"]})", "3",
                 {"Complete 3 -"}, "3"},
        LineCase{"finished_is_ignored", R"({"status":"finished","filename":"x"})", "3", {}, "3"},
        LineCase{"status_not_string", R"({"status":1})", "3", {}, "3"},
        // Status lines before any video has been announced.
        LineCase{"downloading_before_info",
                 R"({"status":"downloading","downloaded_bytes":1,"total_bytes":2})", std::nullopt,
                 {}, std::nullopt},
        LineCase{"postprocessing_before_info", R"({"status":"postprocessing"})", std::nullopt, {},
                 std::nullopt},
        LineCase{"done_before_info", R"({"status":"done","path":"/dl/out/a"})", std::nullopt, {},
                 std::nullopt},
        // Status and type on one object: the status belongs to the earlier video.
        LineCase{"status_then_type",
                 R"({"_type":"video","original_url":"u","status":"postprocessing"})", "3",
                 {"PostProcessing 3", "New v0 u - -"}, "v0"},
        LineCase{"status_then_type_without_current",
                 R"({"status":"done","_type":"video","original_url":"u"})", std::nullopt,
                 {"New v0 u - -"}, "v0"},
        // White space around one value is fine.
        LineCase{"surrounding_white_space", " \t{\"status\":\"postprocessing\"} \r", "3",
                 {"PostProcessing 3"}, "3"},
        // Anything but exactly one JSON object.
        LineCase{"plain_text", "[download] Destination: clip.mp4", "3", {}, "3"},
        LineCase{"empty", "", "3", {}, "3"},
        LineCase{"blank", "   ", "3", {}, "3"},
        LineCase{"array", R"([{"status":"postprocessing"}])", "3", {}, "3"},
        LineCase{"string", R"("postprocessing")", "3", {}, "3"},
        LineCase{"null", "null", "3", {}, "3"},
        LineCase{"two_values", R"({"status":"postprocessing"} {"status":"done"})", "3", {}, "3"},
        LineCase{"truncated", R"({"_type":"video","original_url":"u")", "3", {}, "3"},
        LineCase{"trailing_comma", R"({"status":"postprocessing",})", "3", {}, "3"}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// A value nested 60 arrays deep inside a video object must not stop the object from being read.
TEST(OutputLineDepth, DeeplyNestedInformationObjectIsStillRead) {
  std::string nested = "1";
  // After the loop the text is 60 opening brackets, the digit 1, then 60 closing brackets.
  for (int i = 0; i < 60; ++i) nested = "[" + nested + "]";
  const std::string line = R"({"_type":"video","original_url":"u","extra":)" + nested + "}";
  // This context always answers "v0" and maps no path, since only the one New message matters
  // here.
  const LineContext context{"r", [] { return std::string("v0"); },
                            [](std::string_view) { return std::optional<std::string>(); }};
  const auto outcome = interpret_output_line(line, std::nullopt, context);
  ASSERT_EQ(outcome.messages.size(), 1u);
  EXPECT_EQ(describe(outcome.messages[0]), "New v0 u - -");
}

// Progress records as yt-dlp writes them (json.dumps: ", " and ": ", every
// non-ASCII character escaped) go by the fast reader; everything else by the
// full parser. Both must always ask for the same messages.

const std::string kHttpProgress =
    R"({"status": "downloading", "downloaded_bytes": 3072, "total_bytes": 1041376, )"
    R"("tmpfilename": "Caf\u00e9 \ud83c\udfb5 [x].mp4.part", "filename": "Caf\u00e9 \ud83c\udfb5 [x].mp4", )"
    R"("eta": 12, "speed": 2097152.0, "elapsed": 0.25, "ctx_id": null, "_eta_str": "00:12", )"
    R"("_speed_str": "   2.00MiB/s", "_percent_str": "  0.3%", "_percent": 0.29498, )"
    R"("_total_bytes_str": "  1017.0KiB", "_total_bytes_estimate_str": "N/A", "_elapsed_str": "00:00:00", )"
    R"("_default_template": "  0.3% of  1017.0KiB at    2.00MiB/s ETA 00:12"})";
// A fragment download without `total_bytes`: only an estimate, with a fractional value and an
// exponent-form "elapsed".
const std::string kFragmentProgress =
    R"({"status": "downloading", "downloaded_bytes": 524288, "fragment_index": 3, "fragment_count": 40, )"
    R"("total_bytes_estimate": 6990506.666666667, "elapsed": 1.5e0, "speed": null, "eta": null, "is_live": false})";

// Maps every path to itself, and draws ids from the caller's counter; the counter is captured by
// reference, so it must outlive every use of the returned context.
LineContext plain_context(int& next) {
  return LineContext{"https://request.test/list", [&next] { return "v" + std::to_string(next++); },
                     [](std::string_view path) { return std::optional<std::string>(std::string(path)); }};
}

// Whole-unit figures print as integers, and absent ones print as "-".
std::string figure_text(const std::optional<std::int64_t>& figure) {
  return figure ? std::to_string(*figure) : "-";
}

// One string for all seven figures in a fixed order: downloaded/total bytes, estimate, speed, eta,
// and fragment index/count.
std::string describe(const TransferFigures& f) {
  return "bytes " + figure_text(f.downloaded_bytes) + "/" + figure_text(f.total_bytes) + " estimate " +
         figure_text(f.total_bytes_estimate) + " speed " + figure_text(f.speed) + " eta " + figure_text(f.eta) +
         " fragment " + figure_text(f.fragment_index) + "/" + figure_text(f.fragment_count);
}

/// What a line asks for, by one interpretation, in a comparable form.
std::vector<std::string> outcome_of(const LineOutcome& outcome) {
  // Each message becomes one entry, with progress messages extended by their figures and the exact
  // bits of their progress value.
  std::vector<std::string> out;
  for (const auto& m : outcome.messages) {
    out.push_back(describe(m));
    if (const auto* d = std::get_if<VelmarUpdateMessage::Downloading>(&m.value)) {
      out.back() += " " + describe(d->figures);
      // The same text for two progress values must mean the same double.
      if (d->progress) {
        // `memcpy` is the defined way to read a double's bit pattern; for example 0.0 and -0.0
        // print alike here but differ in the sign bit.
        std::uint64_t bits;
        std::memcpy(&bits, &*d->progress, sizeof bits);
        out.back() += " bits " + std::to_string(bits);
      }
    }
  }
  // The current id comes last, so a reading that updates it differently fails the comparison too.
  out.push_back("current " + opt(outcome.current_id));
  return out;
}

// Runs both readings with no current id and with "3", because status lines emit nothing without a
// current id and would otherwise hide differences.
void expect_both_readings_agree(const std::string& line) {
  for (const Id& current : {Id{}, Id{"3"}}) {
    // Separate counters let the check below catch a reading that draws more or fewer ids than the
    // other, even when the messages agree.
    int fast_next = 0;
    int full_next = 0;
    const auto fast = interpret_output_line(line, current, plain_context(fast_next));
    const auto full = interpret_output_line_fully(line, current, plain_context(full_next));
    // Streaming the line into the failure message shows which input disagreed.
    EXPECT_EQ(outcome_of(fast), outcome_of(full)) << line;
    EXPECT_EQ(fast_next, full_next) << line;
  }
}

// `downloaded` and `total` are the counts the fast record must hold; `std::nullopt` means the
// count must be absent.
struct RecordCase {
  const char* name;
  std::string line;
  std::optional<double> downloaded;
  std::optional<double> total;
};

class ProgressRecordRead : public testing::TestWithParam<RecordCase> {};

// Rows here must be taken by the fast reader, and must also agree with the full parser.
TEST_P(ProgressRecordRead, TakesTheFastPathAndAgreesWithTheFullParser) {
  const auto& c = GetParam();
  // A `nullopt` result means the fast reader declined the line and left it to the full parser.
  const auto record = read_progress_record(c.line);
  // `ASSERT` stops the test here, because the field checks below would dereference an empty
  // record.
  ASSERT_TRUE(record.has_value()) << "left to the full parser: " << c.line;
  EXPECT_EQ(record->downloaded, c.downloaded);
  EXPECT_EQ(record->total, c.total);
  expect_both_readings_agree(c.line);
}

// Repeated keys keep the last value, and a later null clears an earlier count. 9999999999999999999
// has 19 digits and is read, while the 20-digit counts in the next suite are declined. The fast
// path accepts `"status": "downloading"` followed by compact members, but not a compact status
// itself.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProgressRecordRead,
    testing::Values(
        RecordCase{"http_download", kHttpProgress, 3072, 1041376},
        RecordCase{"fragments_without_total", kFragmentProgress, 524288, std::nullopt},
        RecordCase{"only_the_counts", R"({"status": "downloading", "downloaded_bytes": 1, "total_bytes": 4})", 1, 4},
        RecordCase{"nothing_else", R"({"status": "downloading"})", std::nullopt, std::nullopt},
        RecordCase{"compact_after_the_status",
                   R"({"status": "downloading","total_bytes":0,"downloaded_bytes":0})", 0, 0},
        RecordCase{"white_space_around_and_line_end",
                   "{\"status\": \"downloading\" ,\t\"downloaded_bytes\" : 7 , \"total_bytes\":8 }\r\n ", 7, 8},
        RecordCase{"total_null", R"({"status": "downloading", "downloaded_bytes": 10, "total_bytes": null})", 10,
                   std::nullopt},
        RecordCase{"counts_of_other_types",
                   R"({"status": "downloading", "downloaded_bytes": "10", "total_bytes": true})", std::nullopt,
                   std::nullopt},
        RecordCase{"last_of_a_repeated_count",
                   R"({"status": "downloading", "total_bytes": 5, "downloaded_bytes": 1, "total_bytes": 2})", 1, 2},
        RecordCase{"count_made_absent_by_a_later_null",
                   R"({"status": "downloading", "total_bytes": 5, "downloaded_bytes": 1, "total_bytes": null})", 1,
                   std::nullopt},
        RecordCase{"largest_counts_read",
                   R"({"status": "downloading", "downloaded_bytes": 9999999999999999999, "total_bytes": 0})",
                   9999999999999999999.0, 0},
        RecordCase{"every_escape",
                   R"({"status": "downloading", "x": "\"\\\/\b\f\n\r\t\u0000\uFFFF\uDBFF\uDFFF", "total_bytes": 3})",
                   std::nullopt, 3},
        RecordCase{"numbers_in_every_form",
                   R"({"status": "downloading", "a": -0, "b": 0.5, "c": -1.25E+10, "d": 1e-7, "e": 12e0010})",
                   std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

struct LeftCase {
  const char* name;
  std::string line;
};

class ProgressRecordLeft : public testing::TestWithParam<LeftCase> {};

// Rows here must be declined by the fast reader; the full parser alone decides, whether that means
// messages or nothing for invalid JSON.
TEST_P(ProgressRecordLeft, GoesToTheFullParserWhichDecides) {
  const auto& c = GetParam();
  EXPECT_FALSE(read_progress_record(c.line).has_value()) << c.line;
  expect_both_readings_agree(c.line);
}

// A row is declined for one of two reasons. Some shapes the fast reader does not read: compact or
// non-first status, leading white space, fractional, exponent, negative or 20-digit counts,
// nesting, raw non-ASCII bytes, escaped keys, or repeated or extra type keys. Others are invalid
// JSON that the full parser rejects.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProgressRecordLeft,
    testing::Values(
        // Valid lines of other shapes, read by the full parser alone.
        LeftCase{"compact_status", R"({"status":"downloading","downloaded_bytes":1,"total_bytes":2})"},
        LeftCase{"status_not_first", R"({"downloaded_bytes": 1, "status": "downloading", "total_bytes": 2})"},
        LeftCase{"leading_white_space", R"( {"status": "downloading", "downloaded_bytes": 1, "total_bytes": 2})"},
        LeftCase{"count_with_a_fraction",
                 R"({"status": "downloading", "downloaded_bytes": 512.5, "total_bytes": 2050})"},
        LeftCase{"count_with_an_exponent",
                 R"({"status": "downloading", "downloaded_bytes": 1e3, "total_bytes": 2000})"},
        LeftCase{"negative_count", R"({"status": "downloading", "downloaded_bytes": -1, "total_bytes": 2})"},
        LeftCase{"negative_zero_count", R"({"status": "downloading", "downloaded_bytes": -0, "total_bytes": 2})"},
        LeftCase{"twenty_digit_count",
                 R"({"status": "downloading", "downloaded_bytes": 18446744073709551615, "total_bytes": 1})"},
        LeftCase{"count_beyond_64_bits",
                 R"({"status": "downloading", "downloaded_bytes": 18446744073709551616, "total_bytes": 1})"},
        LeftCase{"long_number_elsewhere",
                 R"({"status": "downloading", "x": 1234567890123456789012345678901234567890.5, "total_bytes": 2})"},
        LeftCase{"nested_object",
                 R"({"status": "downloading", "info": {"a": 1}, "downloaded_bytes": 1, "total_bytes": 2})"},
        LeftCase{"array_value", R"({"status": "downloading", "downloaded_bytes": [1], "total_bytes": 2})"},
        LeftCase{"raw_non_ascii",
                 "{\"status\": \"downloading\", \"filename\": \"Caf\xC3\xA9\", \"total_bytes\": 2}"},
        LeftCase{"escaped_key", R"({"status": "downloading", "downloaded\u005fbytes": 1, "total_bytes": 2})"},
        LeftCase{"status_again",
                 R"({"status": "downloading", "downloaded_bytes": 1, "total_bytes": 2, "status": "done"})"},
        LeftCase{"a_video_too",
                 R"({"status": "downloading", "downloaded_bytes": 1, "_type": "video", "original_url": "u"})"},
        LeftCase{"other_status_text", R"({"status": "downloadingX", "downloaded_bytes": 1})"},
        // Lines that are not JSON at all: nothing, as the full parser says.
        LeftCase{"lone_trailing_surrogate", R"({"status": "downloading", "f": "\uDC00", "total_bytes": 2})"},
        LeftCase{"leading_surrogate_alone", R"({"status": "downloading", "f": "\uD800x", "total_bytes": 2})"},
        LeftCase{"leading_surrogate_before_another", R"({"status": "downloading", "f": "\uD800\u0041"})"},
        LeftCase{"short_unicode_escape", R"({"status": "downloading", "f": "\u12"})"},
        LeftCase{"unknown_escape", R"({"status": "downloading", "f": "\x41"})"},
        LeftCase{"control_character", "{\"status\": \"downloading\", \"f\": \"a\tb\"}"},
        LeftCase{"invalid_utf8", "{\"status\": \"downloading\", \"f\": \"\xC0\x80\"}"},
        LeftCase{"leading_zero", R"({"status": "downloading", "downloaded_bytes": 01, "total_bytes": 2})"},
        LeftCase{"bare_minus", R"({"status": "downloading", "x": -, "total_bytes": 2})"},
        LeftCase{"fraction_without_digits", R"({"status": "downloading", "x": 1., "total_bytes": 2})"},
        LeftCase{"exponent_too_large", R"({"status": "downloading", "x": 1e99999999999999999999})"},
        LeftCase{"misspelt_literal", R"({"status": "downloading", "ctx_id": nul})"},
        LeftCase{"trailing_comma", R"({"status": "downloading", "downloaded_bytes": 1,})"},
        LeftCase{"missing_colon", R"({"status": "downloading", "downloaded_bytes" 1})"},
        LeftCase{"cut_short", R"({"status": "downloading", "downloaded_bytes": 1, "total_bytes": 2)"},
        LeftCase{"cut_in_a_string", R"({"status": "downloading", "filename": "a)"},
        LeftCase{"two_values", R"({"status": "downloading"} {"status": "downloading"})"},
        LeftCase{"garbage_after", R"({"status": "downloading"}x)"},
        LeftCase{"nul_after", std::string(R"({"status": "downloading"})") + '\0'}),
    [](const testing::TestParamInfo<LeftCase>& info) { return info.param.name; });

// The figures a person reads, from progress lines as yt-dlp prints them.
// Fractional figures are taken to the nearest whole unit, halves up: the
// fast reader does that from the digits wherever the last bit of a parsed
// double cannot change the result, and leaves the rest to the full parser.

using Figures = TransferFigures;
// Short name for an absent figure in the `Figures` initialisers below.
constexpr std::nullopt_t kNone = std::nullopt;

// `figures` is expected from both readings; `fast` is whether the fast reader must take the line.
struct FigureCase {
  const char* name;
  std::string line;
  bool fast;  ///< taken by the fast reader
  Figures figures;
};

// gtest prints parameters through `PrintTo`, so a failing row shows its line instead of raw struct
// bytes.
void PrintTo(const FigureCase& c, std::ostream* out) { *out << c.line; }

class ProgressFigures : public testing::TestWithParam<FigureCase> {};

// Checks the fast record's figures when there is one, then the figures carried by the Downloading
// message, then full agreement of both readings.
TEST_P(ProgressFigures, CarriesTheFiguresInWholeUnitsByEitherReading) {
  const auto& c = GetParam();
  const auto record = read_progress_record(c.line);
  EXPECT_EQ(record.has_value(), c.fast) << c.line;
  if (record) EXPECT_EQ(describe(record->figures), describe(c.figures));

  int next = 0;
  // With current id "3", every line here must produce exactly one Downloading message.
  const auto outcome = interpret_output_line(c.line, "3", plain_context(next));
  ASSERT_EQ(outcome.messages.size(), 1u);
  const auto* downloading = std::get_if<VelmarUpdateMessage::Downloading>(&outcome.messages[0].value);
  ASSERT_NE(downloading, nullptr);
  EXPECT_EQ(describe(downloading->figures), describe(c.figures));
  expect_both_readings_agree(c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ProgressFigures,
    testing::Values(
        FigureCase{"direct_file",
                   R"({"status": "downloading", "downloaded_bytes": 1048576, "total_bytes": 3923776512, )"
                   R"("tmpfilename": "Clip [x].mp4.part", "filename": "Clip [x].mp4", "eta": 3617, )"
                   R"("speed": 1084271.3452993543, "elapsed": 0.9671211242675781, "ctx_id": null, )"
                   R"("_eta_str": "01:00:17", "_speed_str": "   1.03MiB/s", "_percent_str": "  0.0%", )"
                   R"("_total_bytes_str": "   3.65GiB", "_total_bytes_estimate_str": "N/A", )"
                   R"("_default_template": "  0.0% of    3.65GiB at    1.03MiB/s ETA 01:00:17"})",
                   true, Figures{1048576, 3923776512, kNone, 1084271, 3617, kNone, kNone}},
        FigureCase{"hls_fragments",
                   R"({"status": "downloading", "downloaded_bytes": 2202009, "fragment_index": 3, )"
                   R"("fragment_count": 40, "total_bytes_estimate": 29360120.666666668, "elapsed": 1.2040231227874756, )"
                   R"("speed": 1830219.6871838232, "eta": 14, "tmpfilename": "Live [y].mp4.part", )"
                   R"("filename": "Live [y].mp4", "ctx_id": null, "_percent_str": "  7.5%"})",
                   true, Figures{2202009, kNone, 29360121, 1830220, 14, 3, 40}},
        FigureCase{"dash_with_only_an_estimate",
                   R"({"status": "downloading", "downloaded_bytes": 1024, "total_bytes_estimate": 10737418.24, )"
                   R"("fragment_index": 1, "fragment_count": 120, "speed": 2048.0, "eta": 5242})",
                   true, Figures{1024, kNone, 10737418, 2048, 5242, 1, 120}},
        FigureCase{"without_totals",
                   R"({"status": "downloading", "downloaded_bytes": 5000, "elapsed": 2.0, "speed": 2499.9, "eta": null})",
                   true, Figures{5000, kNone, kNone, 2500, kNone, kNone, kNone}},
        FigureCase{"nulls",
                   R"({"status": "downloading", "downloaded_bytes": 0, "total_bytes": null, )"
                   R"("total_bytes_estimate": null, "speed": null, "eta": null, "fragment_index": null, )"
                   R"("fragment_count": null})",
                   true, Figures{0, kNone, kNone, kNone, kNone, kNone, kNone}},
        FigureCase{"other_types_are_absent",
                   R"({"status": "downloading", "speed": "fast", "eta": true, "fragment_index": "3"})", true,
                   Figures{}},
        FigureCase{"last_of_a_repeated_figure",
                   R"({"status": "downloading", "speed": 7.0, "eta": 9, "speed": 8.25, "eta": null})", true,
                   Figures{kNone, kNone, kNone, 8, kNone, kNone, kNone}},
        FigureCase{"clear_of_a_half_either_way",
                   R"({"status": "downloading", "speed": 1023.4989, "eta": 0.501, "total_bytes_estimate": 0.0})",
                   true, Figures{kNone, kNone, 0, 1023, 1, kNone, kNone}},
        FigureCase{"above_the_largest_figure",
                   R"({"status": "downloading", "downloaded_bytes": 9223372036854775808, "total_bytes": 9223372036854775807})",
                   true, Figures{kNone, 9223372036854775807, kNone, kNone, kNone, kNone, kNone}},
        // What the fast reader leaves to the full parser: a half, or near
        // enough for the last bit to decide; exponents; large or negative.
        FigureCase{"exactly_a_half", R"({"status": "downloading", "speed": 1023.5})", false,
                   Figures{kNone, kNone, kNone, 1024, kNone, kNone, kNone}},
        FigureCase{"just_below_a_half", R"({"status": "downloading", "speed": 1023.49999999})", false,
                   Figures{kNone, kNone, kNone, 1023, kNone, kNone, kNone}},
        FigureCase{"just_above_a_half", R"({"status": "downloading", "eta": 2.5004})", false,
                   Figures{kNone, kNone, kNone, kNone, 3, kNone, kNone}},
        FigureCase{"small_speed_with_an_exponent", R"({"status": "downloading", "speed": 5.4e-05, "eta": 7})", false,
                   Figures{kNone, kNone, kNone, 0, 7, kNone, kNone}},
        FigureCase{"large_fractional_estimate", R"({"status": "downloading", "total_bytes_estimate": 123456789012.75})",
                   false, Figures{kNone, kNone, 123456789013, kNone, kNone, kNone, kNone}},
        FigureCase{"negative_figures", R"({"status": "downloading", "speed": -1.25, "eta": -3})", false,
                   Figures{}},
        FigureCase{"fractional_count",
                   R"({"status": "downloading", "downloaded_bytes": 512.5, "total_bytes": 2050})", false,
                   Figures{513, 2050, kNone, kNone, kNone, kNone, kNone}}),
    [](const testing::TestParamInfo<FigureCase>& info) { return info.param.name; });

// Fractional figures of every length the fast reader takes, many near a
// half (fixed seed): its whole units are always those of the full parser,
// and nearly all of them take the fast path.
TEST(ProgressFigureRounding, FractionsRoundAlikeByBothReadings) {
  // The fixed seed makes every run draw the same lines, so a failure can be reproduced.
  std::mt19937 random(7);
  // Builds `count` random decimal digits; with `leading` set, the first is 1–9 so the number has
  // no leading zero, which JSON forbids.
  const auto digits = [&](std::size_t count, bool leading) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += static_cast<char>('0' + (i == 0 && leading ? 1 + random() % 9 : random() % 10));
    return out;
  };
  int fast = 0;
  constexpr int kLines = 20000;
  // Stops after the first failing line instead of reporting thousands.
  for (int i = 0; i < kLines && !HasFailure(); ++i) {
    const std::size_t integer_digits = 1 + random() % 12;
    // A one-digit integer part may be 0, as in "0.5"; longer ones start non-zero.
    std::string number = integer_digits == 1 ? digits(1, false) : digits(integer_digits, true);
    number += '.';
    // A third of them start their fraction at a half, or just below one.
    const char* near_half[] = {"", "5", "499", "4999999", "500", "5000000001"};
    // One draw in three picks entries 1–5, and the rest pick the empty prefix; for example "1023."
    // + "499" + "7" gives 1023.4997, just below a half.
    number += near_half[random() % 3 == 0 ? 1 + random() % 5 : 0];
    // One to twenty random digits follow, so fractions run up to thirty digits including the
    // near-half prefix.
    number += digits(1 + random() % 20, false);
    const std::string line = R"({"status": "downloading", "speed": )" + number + R"(, "eta": 1})";
    if (read_progress_record(line)) ++fast;
    expect_both_readings_agree(line);
  }
  // More than 10000 of the 20000 lines must take the fast path, or the agreement checks would
  // mostly compare the full parser with itself.
  EXPECT_GT(fast, kLines / 2) << "too few fractions took the fast path";
}

// Lines near the real ones, changed at random (fixed seed): whichever reader
// takes each, both ask for the same messages.
TEST(ProgressRecordMutations, BothReadingsAlwaysAgree) {
  // Seeds cover both real progress shapes, escapes and nesting, and figures at rounding and 64-bit
  // edges.
  const std::vector<std::string> seeds{
      kHttpProgress, kFragmentProgress, R"({"status": "downloading", "downloaded_bytes": 1, "total_bytes": 4})",
      R"({"status": "downloading", "downloaded_bytes": 0, "total_bytes": 0, "x": "\ud83c\udfb5\u00e9\n", "y": [1]})",
      R"({"status": "downloading", "speed": 1023.4989, "eta": 0.501, "total_bytes_estimate": 99999999999.4985, )"
      R"("fragment_index": 9223372036854775807, "fragment_count": 9999999999999999999})"};
  // JSON punctuation, digits, escape and literal letters, white space and some non-ASCII bytes, so
  // edits produce both near-valid and invalid lines.
  const std::string alphabet = "{}[]\":,.-+eE0123456789 \t\r\\/bfnrtu_adstlTFDC\x7f\x80\xC3\xA9";
  std::mt19937 random(21);
  int fast = 0;
  for (int i = 0; i < 20000 && !HasFailure(); ++i) {
    std::string line = seeds[random() % seeds.size()];
    // Each line gets one to three edits.
    const int edits = 1 + static_cast<int>(random() % 3);
    // An earlier edit may empty the line, and `random() % line.size()` needs a non-empty line.
    for (int e = 0; e < edits && !line.empty(); ++e) {
      const std::size_t at = random() % line.size();
      const char c = alphabet[random() % alphabet.size()];
      // The four edit kinds are: replace one byte, insert one, erase one to four, or cut the line
      // at that point.
      switch (random() % 4) {
        case 0: line[at] = c; break;
        case 1: line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        // `std::string::erase` stops at the end, so erasing past it only shortens the line.
        case 2: line.erase(at, 1 + random() % 4); break;
        default: line.resize(at); break;
      }
    }
    // Counts the mutated lines the fast reader still accepts.
    if (read_progress_record(line)) ++fast;
    expect_both_readings_agree(line);
  }
  // Otherwise this would only test the full parser against itself.
  EXPECT_GT(fast, 1000) << "too few changed lines took the fast path";
}

}  // namespace
}  // namespace velmar
