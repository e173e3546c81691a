/*
 * Tests the two JSON record readers and the request-body helpers. The shared cases are loaded once
 * from json-vectors.json in the test data directory and each one runs as its own parameterized
 * test. A rejected case must give its listed message exactly. An accepted case must equal the row
 * with the same record name and body bytes in decoded_cases(). Further tables check decoded
 * values, error messages with line and column, the wording used for numbers of the wrong type,
 * media-type matching and the fixed error texts.
 */
#include "web/json/json_reader.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "web/json/json_body.h"

namespace velmar {
namespace {

using Record = std::variant<DownloadRequest, LosslessCutArgs>;
using namespace std::string_literals;

/// Reads `body` as the record named `record`: the record, or the error message.
std::variant<Record, std::string> read_as(std::string_view record, std::string_view body) {
  // Generic, so that one lambda serves both readers' result types: a JsonReadError yields its
  // message, and otherwise alternative 0, the record, is moved into a Record.
  const auto unwrap = [](auto result) -> std::variant<Record, std::string> {
    if (const auto* error = std::get_if<JsonReadError>(&result)) return error->message;
    return Record{std::get<0>(std::move(result))};
  };
  // Any record name other than "LosslessCutArgs" is read as a DownloadRequest, so a misspelled
  // name in the vector file still runs, against the download reader.
  if (record == "LosslessCutArgs") return unwrap(read_lossless_cut_args(body));
  return unwrap(read_download_request(body));
}

// Returns a fixed placeholder on success, so that an expected error message compared against an
// accepted body fails with readable output instead of throwing std::bad_variant_access.
std::string message_of(const std::variant<Record, std::string>& result) {
  if (const auto* message = std::get_if<std::string>(&result)) return *message;
  return "(read without error)";
}

// --- the shared worked cases ---------------------------------------------------

struct Vector {
  // Position of the case in the file, counted from 0; it makes each generated test name unique.
  std::size_t index = 0;
  std::string record;
  std::string body;
  // Whether the reader must accept the body; when false, only message is checked.
  bool ok = false;
  // Stays empty when the file's message is not a string, as on accepted cases.
  std::string message;
  // Free text, shown on failure and used to build the test name.
  std::string why;
};

// Found by argument-dependent lookup, so that gtest prints a case as its record name and quoted
// body.
void PrintTo(const Vector& v, std::ostream* os) {
  *os << v.record << ' ' << testing::PrintToString(v.body);
}

// Turns each pair of hex digits into one byte, so "6162" becomes "ab". A trailing odd digit is
// dropped because the loop needs two characters left, and a pair that does not start with a hex
// digit makes std::stoi throw.
std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(k, 2)), nullptr, 16));
  return bytes;
}

// An unreadable file gives empty text, which fails to parse, and a document that is not an array
// also gives no cases; both are caught by IsLoadedInFull. Within the array, at() throws if an item
// lacks record, body_hex, ok or message, while why is optional.
std::vector<Vector> load_vectors() {
  std::ifstream in(std::string(VELMAR_TEST_DATA_DIR) + "/json-vectors.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  boost::system::error_code ec;
  const boost::json::value doc = boost::json::parse(text, ec);
  std::vector<Vector> vectors;
  if (ec || !doc.is_array()) return vectors;
  for (const auto& item : doc.as_array()) {
    const auto& o = item.as_object();
    Vector v;
    // Taken before push_back, so the first case gets 0 and the rest count up.
    v.index = vectors.size();
    v.record = o.at("record").as_string().c_str();
    // body_hex holds the exact bytes, also for bodies that are not UTF-8.
    v.body = from_hex(o.at("body_hex").as_string());
    v.ok = o.at("ok").as_bool();
    if (o.at("message").is_string()) v.message = o.at("message").as_string().c_str();
    if (const auto* why = o.if_contains("why"); why && why->is_string()) v.why = why->as_string().c_str();
    vectors.push_back(std::move(v));
  }
  return vectors;
}

// A function-local static, so the file is read on the first call only. That first call happens
// when the suite is instantiated during test registration, and IsLoadedInFull reuses the same
// list.
const std::vector<Vector>& vectors() {
  static const std::vector<Vector> all = load_vectors();
  return all;
}

// Builds a gtest-legal, unique name from the index and the alphanumerics of why. For example,
// index 7 with why "missing field, video_url" becomes "v007_missing_field_video_url". Every run of
// other characters becomes one '_' because an underscore is added only when the name does not
// already end in one. Appending stops once the name reaches 48 characters.
std::string vector_name(const testing::TestParamInfo<Vector>& info) {
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "v%03zu", info.param.index);
  std::string name = std::string(prefix) + '_';
  for (const char c : info.param.why) {
    if (name.size() >= 48) break;
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    else if (name.back() != '_') name += '_';
  }
  while (name.back() == '_') name.pop_back();
  return name;
}

// What accepted bodies decode to. Every accepted shared case must be listed
// here, and the extra rows cover decoding the shared cases leave open.
struct Decoded {
  std::string record;
  std::string body;
  // Compared with the variant's operator==, so both the alternative and the field values must
  // match.
  Record expected;
};

// The dr and lc lambdas build the expected Records. dr leaves preset as nullopt unless one is
// given, which is what both a missing preset and a null preset must decode to.
const std::vector<Decoded>& decoded_cases() {
  const auto dr = [](std::string url, std::optional<std::string> preset = std::nullopt) {
    return Record{DownloadRequest{std::move(url), std::move(preset)}};
  };
  const auto lc = [](std::string file) { return Record{LosslessCutArgs{std::move(file)}}; };
  const std::string D = "DownloadRequest", L = "LosslessCutArgs";
  // Built once on first call. The row written "a\0b"s needs the std::string literal so the
  // embedded NUL is kept, and "\x7f" "b" is split so that b is not taken into the hex escape.
  static const std::vector<Decoded> cases = {
      // Accepted shared cases.
      {D, R"({"video_url":"u","preset":"p"})", dr("u", "p")},
      {D, R"({"video_url":"u","preset":null})", dr("u")},
      {D, " \t\r\n{ \"video_url\" : \"u\" } \n", dr("u")},
      {D, R"(["u","p"])", dr("u", "p")},
      {L, R"(["a"])", lc("a")},
      {D, R"({"video_url":"a\u0000b"})", dr("a\0b"s)},
      {D, "{\"video_url\":\"a\x7f" "b\"}", dr("a\x7f" "b")},
      {D, R"({"video\u005furl":"u"})", dr("u")},
      {D, R"({"video_url":"u","x":)" + std::string(200, '[') + std::string(200, ']') + "}", dr("u")},
      {D, R"({"video_url":"u","x":1,"x":2})", dr("u")},
      {D, R"({"x":"\uD800","video_url":"u"})", dr("u")},
      {D, "{\"video_url\":\"u\"}\n\n", dr("u")},
      {L, R"({"file":"C:\\Users\\me\\a.mp4"})", lc(R"(C:\Users\me\a.mp4)")},
      // Further decoding.
      {D, R"(["u",null])", dr("u")},
      {D, R"({"video_url":"u","preset":"null"})", dr("u", "null")},
      {D, R"({"video_url":"\ud83d\ude00","preset":"\uD83D\uDE00"})", dr("\U0001F600", "\U0001F600")},
      {D, R"({"video_url":"\"\\\/\b\f\n\r\t"})", dr("\"\\/\b\f\n\r\t")},
      {D, R"({"video_url":"\u00e9\u20AC"})", dr("\u00e9\u20ac")},
      {D, "{\"video_url\":\"\u00e9\U0001F600\"}", dr("\u00e9\U0001F600")},
      {D, R"({"video_url":""})", dr("")},
      {D, R"({"preset":"p","video_url":"u","x":[1,{"y":2}]})", dr("u", "p")},
      {D, R"({"video_url":"u","Preset":"p"})", dr("u")},
      {D, R"({"video_url":"u","x":1e400,"y":-0.5E-7,"z":[true,false,null,{},[]],"w":{}})", dr("u")},
      {D, "{\"video_url\":\"u\",\"x\":\"\xff\"}", dr("u")},
      {L, R"({"file":"a","extra":{"file":5,"file":6}})", lc("a")},
  };
  return cases;
}

// Linear search on record name and exact body bytes. It returns nullptr when no row matches, and
// the test reports that as a missing decoded value.
const Decoded* find_decoded(const Vector& v) {
  for (const auto& d : decoded_cases())
    if (d.record == v.record && d.body == v.body) return &d;
  return nullptr;
}

class JsonVectors : public testing::TestWithParam<Vector> {};

// Rejected cases are checked by message alone; accepted cases must read as a Record and equal
// their listed decoded value.
TEST_P(JsonVectors, GivesTheListedOutcome) {
  const Vector& v = GetParam();
  const auto result = read_as(v.record, v.body);
  if (!v.ok) {
    EXPECT_EQ(message_of(result), v.message) << v.why;
    return;
  }
  // An ASSERT, so that std::get<Record> below is never reached on an error result.
  ASSERT_TRUE(std::holds_alternative<Record>(result)) << v.why << "\n" << message_of(result);
  const Decoded* decoded = find_decoded(v);
  ASSERT_NE(decoded, nullptr) << "accepted case without a decoded value in decoded_cases()";
  EXPECT_EQ(std::get<Record>(result), decoded->expected) << v.why;
}

// vectors() is evaluated here at registration, so a missing file leaves this suite with no
// instances rather than failing tests.
INSTANTIATE_TEST_SUITE_P(Shared, JsonVectors, testing::ValuesIn(vectors()), vector_name);

// The count must equal the number of entries in the vector file and must change whenever a case is
// added or removed.
TEST(JsonVectorsFile, IsLoadedInFull) {
  // Guards against a missing or unreadable file silently running no cases.
  EXPECT_EQ(vectors().size(), 110u);
}

// --- decoded values -------------------------------------------------------------

TEST(JsonReader, DecodesFieldValues) {
  // decoded_cases() repeats the accepted shared cases, so their values are still checked when the
  // vector file cannot be loaded.
  for (const auto& d : decoded_cases()) {
    const auto result = read_as(d.record, d.body);
    ASSERT_TRUE(std::holds_alternative<Record>(result)) << d.body << "\n" << message_of(result);
    EXPECT_EQ(std::get<Record>(result), d.expected) << d.body;
  }
}

// --- errors the shared cases leave open -----------------------------------------

struct ErrorCase {
  std::string record;
  std::string body;
  std::string message;
};

TEST(JsonReader, ReportsErrorsAtTheirPositions) {
  const std::string D = "DownloadRequest", L = "LosslessCutArgs";
  const std::vector<ErrorCase> cases = {
      // Positions after LF and on later lines.
      {D, "\n", "EOF while parsing a value at line 2 column 0"},
      {D, "{\"video_url\":\"a\",\"video_url\"\n:\"a\"}", "duplicate field `video_url` at line 2 column 0"},
      // Shape errors are placed after the closing bracket has been consumed.
      {D, R"({"video_url":"u","video_url"})", "duplicate field `video_url` at line 1 column 29"},
      {D, R"({"preset":null,"preset":null,"video_url":"u"})", "duplicate field `preset` at line 1 column 23"},
      {L, R"({"file":"a"  ,  "file":"a"})", "duplicate field `file` at line 1 column 22"},
      {D, R"([null,"p"])", "invalid type: null, expected a string at line 1 column 5"},
      {D, R"(["u" , ])", "trailing comma at line 1 column 8"},
      {D, R"(["u",)", "EOF while parsing a value at line 1 column 5"},
      {L, R"({"file":"a")", "EOF while parsing an object at line 1 column 11"},
      {D, R"({"preset":nullx,"video_url":"u"})", "expected `,` or `}` at line 1 column 15"},
      // Typed numbers.
      {D, R"({"video_url":01})", "invalid number at line 1 column 15"},
      {D, R"({"video_url":-01})", "invalid number at line 1 column 16"},
      {D, R"({"video_url":1.e5})", "invalid number at line 1 column 16"},
      {D, R"({"video_url":1.5e})", "invalid number at line 1 column 18"},
      {D, R"({"video_url":1e309})", "number out of range at line 1 column 18"},
      {D, R"({"video_url":-1e400})", "number out of range at line 1 column 19"},
      // Typed strings: escapes and surrogates.
      {D, R"({"video_url":"\x41"})", "invalid escape at line 1 column 16"},
      {D, R"({"video_url":"\u00g0"})", "invalid escape at line 1 column 20"},
      {D, R"({"video_url":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 26"},
      // Strict UTF-8, reported at the closing quote; scanning errors win.
      {D, "{\"video_url\":\"\xC0\xAF\"}", "invalid unicode code point at line 1 column 17"},
      {D, "{\"video_url\":\"\xF4\x90\x80\x80\"}", "invalid unicode code point at line 1 column 19"},
      {D, "{\"video_url\":\"\xE0\x80\xAF\"}", "invalid unicode code point at line 1 column 18"},
      {D, "{\"video_url\":\"\xE2\x82\"}", "invalid unicode code point at line 1 column 17"},
      {D, "{\"\xFF\":\"u\"}", "invalid unicode code point at line 1 column 4"},
      {D, "{\"video_url\":\"\xFF\\q\"}", "invalid escape at line 1 column 17"},
      // Skipped values: syntax only, with their own error choices.
      {D, "{\"video_url\":\"u\",\"x\":\"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 23"},
      {D, R"({"video_url":"u","x":"a)", "EOF while parsing a string at line 1 column 23"},
      {D, R"({"video_url":"u","x":"\q"})", "invalid escape at line 1 column 24"},
      {D, R"({"video_url":"u","x":"\u12"})", "invalid escape at line 1 column 28"},
      {D, R"({"video_url":"u","x":-,)", "invalid number at line 1 column 23"},
      {D, R"({"video_url":"u","x":{"a" 1}})", "expected `:` at line 1 column 27"},
      {D, R"({"video_url":"u","x":{"a")", "EOF while parsing an object at line 1 column 25"},
      {D, R"({"video_url":"u","x":[,1]})", "expected value at line 1 column 23"},
      {D, R"({"video_url":"u","x":{,}})", "key must be a string at line 1 column 23"},
      {D, R"({"video_url":"u","x":)", "EOF while parsing a value at line 1 column 21"},
  };
  // A body that reads without error yields message_of's placeholder, which fails against the
  // expected message.
  for (const auto& c : cases) EXPECT_EQ(message_of(read_as(c.record, c.body)), c.message) << c.body;
}

// The value named in "invalid type" for numbers: the reader's own float steps,
// which are not always the correctly rounded value of the text.
TEST(JsonReader, DescribesNumbersOfTheWrongType) {
  struct Case {
    std::string number;
    std::string found;
  };
  // The found text is the reader's own rendering of the number: integers as written, and floats
  // with ".0" or exponent forms.
  const std::vector<Case> cases = {
      {"0", "integer `0`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"-9223372036854775809", "floating point `-9.223372036854776e18`"},
      {"-0", "floating point `-0.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"1e5", "floating point `100000.0`"},
      {"1E+2", "floating point `100.0`"},
      {"1e16", "floating point `1e16`"},
      {"0.3", "floating point `0.3`"},
      {"0.000001", "floating point `1e-6`"},
      {"123456789012345678901234567890", "floating point `1.2345678901234568e29`"},
      {"184467440737095516150.5", "floating point `1.844674407370955e20`"},
      {"2683e26", "floating point `2.6830000000000003e29`"},
      {"0.1e-22", "floating point `1.0000000000000001e-23`"},
      {"1.7976931348623157e308", "floating point `1.7976931348623157e308`"},
      {"1e-320", "floating point `1e-320`"},
      {"4.9e-324", "floating point `5e-324`"},
      {"1.5e-5000", "floating point `0.0`"},
      {"-1e-99999999999", "floating point `-0.0`"},
      {"0e99999999999", "floating point `0.0`"},
  };
  for (const auto& c : cases) {
    const std::string body = R"({"video_url":)" + c.number + "}";
    // The prefix {"video_url": is 13 characters, so the error falls on the number's last
    // character. For example, "0" gives column 14 and "-0.0" gives column 17.
    const std::string expected = "invalid type: " + c.found + ", expected a string at line 1 column " +
                                 std::to_string(13 + c.number.size());
    EXPECT_EQ(message_of(read_as("DownloadRequest", body)), expected) << c.number;
  }
}

// --- body rules -------------------------------------------------------------------

TEST(JsonBody, AcceptsOnlyJsonMediaTypes) {
  struct Case {
    std::string value;
    bool json;
  };
  // Matching covers the type and subtype, any +json suffix, case, and well-formed parameters; a
  // bare or malformed parameter, an unclosed quote, trailing text or a non-ASCII byte rejects.
  const std::vector<Case> cases = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"application/json;charset=\"utf-8\"", true},
      {"text/json", true},
      {"application/vnd.api+json", true},
      {"APPLICATION/JSON", true},
      {"Application/Problem+JSON; charset=UTF-8", true},
      {"text/plain", false},
      {"multipart/form-data; boundary=x", false},
      {"", false},
      {"application/", false},
      {"/json", false},
      {"json", false},
      {"application/jsonx", false},
      {"application/json+x", false},
      {"application/x-json", false},
      {"application/json; charset", false},
      {"application/json; charset=\"utf-8", false},
      {"application/json garbage", false},
      {"application/json\xff", false},
  };
  // The value is quoted in failure output so that the empty string and trailing characters are
  // visible.
  for (const auto& c : cases) EXPECT_EQ(is_json_content_type(c.value), c.json) << '"' << c.value << '"';
}

TEST(JsonBody, ErrorTextsAreExact) {
  EXPECT_EQ(content_type_error_text(), "Content type error");
  // The declared size passed in appears in the message, while the limit shown is fixed text.
  EXPECT_EQ(declared_too_large_text(2'097'153),
            "JSON payload (2097153 bytes) is larger than allowed (limit: 2097152 bytes).");
  EXPECT_EQ(overflow_text(), "JSON payload has exceeded limit (2097152 bytes).");
  EXPECT_EQ(payload_error_text("stream did not contain valid UTF-8"),
            "Error that occur during reading payload: stream did not contain valid UTF-8");
  // "{}" lacks video_url, so the reader fails at column 2, after the closing brace, and
  // deserialize_error_text prefixes that message.
  const auto result = read_download_request("{}");
  ASSERT_TRUE(std::holds_alternative<JsonReadError>(result));
  EXPECT_EQ(deserialize_error_text(std::get<JsonReadError>(result)),
            "Json deserialize error: missing field `video_url` at line 1 column 2");
}

}  // namespace
}  // namespace velmar
