#include "downloader/output_line.h"

#include "base/text_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace velmar {
namespace {

using Id = std::optional<std::string>;

std::string opt(const std::optional<std::string>& s) { return s ? *s : "-"; }

std::string describe(const VelmarUpdateMessage& message) {
  using M = VelmarUpdateMessage;
  struct Visitor {
    std::string operator()(const M::New& m) const {
      return "New " + m.id + " " + m.video_url + " " + opt(m.title) + " " + opt(m.thumbnail);
    }
    std::string operator()(const M::Downloading& m) const {
      std::string p = "-";
      if (m.progress) {
        if (std::isnan(*m.progress)) p = "nan";
        else if (std::isinf(*m.progress)) p = "inf";
        else p = format_shortest_double(*m.progress);
      }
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

struct LineCase {
  const char* name;
  std::string line;
  Id current;
  std::vector<std::string> messages;
  Id current_after;
};

class OutputLine : public testing::TestWithParam<LineCase> {};

TEST_P(OutputLine, Interprets) {
  const auto& c = GetParam();
  int next = 0;
  // Paths under /dl/out/ are "inside"; everything else is not.
  const LineContext context{
      "https://request.test/list",
      [&next] { return "v" + std::to_string(next++); },
      [](std::string_view path) -> std::optional<std::string> {
        constexpr std::string_view out = "/dl/out/";
        if (path.substr(0, out.size()) != out) return std::nullopt;
        return std::string(path.substr(out.size()));
      }};

  const auto outcome = interpret_output_line(c.line, c.current, context);

  std::vector<std::string> got;
  for (const auto& m : outcome.messages) got.push_back(describe(m));
  EXPECT_EQ(got, c.messages);
  EXPECT_EQ(outcome.current_id, c.current_after);
}

const std::string kVideo =
    R"({"_type": "video", "original_url": "https://v.test/1", "title": "Clip", )"
    R"("thumbnail": "https://v.test/1.jpg", "formats": [{"http_headers": {"a": [1, {"b": null}]}}]})";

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

TEST(OutputLineDepth, DeeplyNestedInformationObjectIsStillRead) {
  std::string nested = "1";
  for (int i = 0; i < 60; ++i) nested = "[" + nested + "]";
  const std::string line = R"({"_type":"video","original_url":"u","extra":)" + nested + "}";
  const LineContext context{"r", [] { return std::string("v0"); },
                            [](std::string_view) { return std::optional<std::string>(); }};
  const auto outcome = interpret_output_line(line, std::nullopt, context);
  ASSERT_EQ(outcome.messages.size(), 1u);
  EXPECT_EQ(describe(outcome.messages[0]), "New v0 u - -");
}

}  // namespace
}  // namespace velmar
