/*
 * Fuzzes the JSON readers with random edits of the worked bodies in json-vectors.json and checks
 * the form and place of every error message. load_bodies decodes each vector's hex body, and
 * mutate applies one to three random byte edits. Each mutated body goes to both
 * read_download_request and read_lossless_cut_args. check_outcome lets records pass; each error
 * must end in " at line L column C", begin with a known description, and name a place the body
 * has. A fixed seed keeps the 300 rounds repeatable, and counts of accepted and refused bodies
 * show that both outcomes were reached.
 */
#include "web/json/json_reader.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Mutates the shared worked bodies at random (fixed seed, bounded) and checks
// that every outcome is a record or a well-formed message whose position is
// one the body actually has.

namespace velmar {
namespace {

// A missing file or a non-array document gives no bodies, which the test then fails on. Each
// body_hex is decoded two digits per byte, and an odd trailing digit is dropped.
std::vector<std::string> load_bodies() {
  std::ifstream in(std::string(VELMAR_TEST_DATA_DIR) + "/json-vectors.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  boost::system::error_code ec;
  const boost::json::value doc = boost::json::parse(text, ec);
  std::vector<std::string> bodies;
  if (ec || !doc.is_array()) return bodies;
  for (const auto& item : doc.as_array()) {
    const std::string_view hex = item.as_object().at("body_hex").as_string();
    std::string body;
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
      body += static_cast<char>(std::stoi(std::string(hex.substr(k, 2)), nullptr, 16));
    bodies.push_back(std::move(body));
  }
  return bodies;
}

// Bytes that steer the reader into its different paths.
using namespace std::string_view_literals;
constexpr std::string_view kAlphabet =
    "{}[]:,\"\\ \t\r\n0123456789-+.eEnultrfasxu/bDd\x00\x1f\x7f\x80\xbf\xc3\xe0\xed\xf4\xff"sv;

// Each edit overwrites or erases one byte, inserts one, or truncates at a random length. Overwrite
// and erase skip an empty body; insert and truncate draw from size + 1 places, so a 5-byte body
// can be cut to any length from 0 to 5.
std::string mutate(std::string body, std::mt19937& rng) {
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const int edits = 1 + static_cast<int>(pick(3));
  for (int e = 0; e < edits; ++e) {
    const char byte = kAlphabet[pick(kAlphabet.size())];
    switch (pick(4)) {
      case 0:
        if (!body.empty()) body[pick(body.size())] = byte;
        break;
      case 1: body.insert(body.begin() + static_cast<long>(pick(body.size() + 1)), byte); break;
      case 2:
        if (!body.empty()) body.erase(pick(body.size()), 1);
        break;
      default: body.resize(pick(body.size() + 1)); break;
    }
  }
  return body;
}

// True when some k in [0, size] has pos(k) == (line, column).
bool is_position_of(std::string_view body, std::size_t line, std::size_t column) {
  std::size_t start = 0;
  for (std::size_t l = 1; l < line; ++l) {
    const std::size_t lf = body.find('\n', start);
    if (lf == std::string_view::npos) return false;
    start = lf + 1;
  }
  // With no newline after the start, find gives npos and min clamps the end to the body's size.
  const std::size_t end = std::min(body.find('\n', start), body.size());
  return line >= 1 && column <= end - start;
}

// Descriptions match exactly, or by prefix for messages that carry a field name, a length or a
// type.
bool is_known_description(const std::string& d) {
  static const std::vector<std::string> exact = {
      "EOF while parsing a list", "EOF while parsing an object", "EOF while parsing a string",
      "EOF while parsing a value", "expected `:`", "expected `,` or `]`", "expected `,` or `}`",
      "expected ident", "expected value", "invalid escape", "invalid number", "number out of range",
      "invalid unicode code point",
      "control character (\\u0000-\\u001F) found while parsing a string", "key must be a string",
      "lone leading surrogate in hex escape", "trailing comma", "trailing characters",
      "unexpected end of hex escape"};
  if (std::find(exact.begin(), exact.end(), d) != exact.end()) return true;
  for (const std::string_view prefix : {"missing field `", "duplicate field `", "invalid length ", "invalid type: "})
    if (d.rfind(prefix, 0) == 0) return true;
  return false;
}

// Takes one to nine decimal digits only, so no sign, space or empty text passes and out cannot
// overflow.
bool parse_number(std::string_view text, std::size_t& out) {
  if (text.empty() || text.size() > 9) return false;
  out = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::size_t>(c - '0');
  }
  return true;
}

template <typename Result>
void check_outcome(std::string_view body, const Result& result) {
  const auto* error = std::get_if<JsonReadError>(&result);
  if (!error) return;
  const std::string_view message = error->message;
  // rfind takes the last occurrence of each phrase, so the split happens at the position suffix.
  // The 9 and 8 skipped characters are the lengths of " at line " and " column ".
  const std::size_t at = message.rfind(" at line ");
  const std::size_t col = message.rfind(" column ");
  std::size_t line = 0, column = 0;
  ASSERT_TRUE(at != std::string_view::npos && col != std::string_view::npos && at < col &&
              parse_number(message.substr(at + 9, col - at - 9), line) &&
              parse_number(message.substr(col + 8), column))
      << message;
  EXPECT_TRUE(is_known_description(std::string(message.substr(0, at)))) << message;
  // The body is printed escaped because mutations put control and non-UTF-8 bytes in it.
  EXPECT_TRUE(is_position_of(body, line, column))
      << message << "\nbody: " << testing::PrintToString(std::string(body));
}

TEST(JsonReaderFuzz, MutatedBodiesGiveARecordOrAPlacedMessage) {
  const std::vector<std::string> bodies = load_bodies();
  ASSERT_FALSE(bodies.empty());
  std::mt19937 rng(20240601);
  int accepted = 0, rejected = 0;
  for (int round = 0; round < 300; ++round) {
    for (const std::string& original : bodies) {
      const std::string body = mutate(original, rng);
      // Both readers see the same body, but only the download reader's outcome is counted below.
      const auto request = read_download_request(body);
      const auto args = read_lossless_cut_args(body);
      check_outcome(body, request);
      check_outcome(body, args);
      // Stops at the first failing body so that one fault is not reported hundreds of times.
      if (HasFatalFailure() || HasNonfatalFailure()) return;
      (std::holds_alternative<DownloadRequest>(request) ? accepted : rejected) += 1;
    }
  }
  // The mutations must reach both outcomes, or the test proves little.
  EXPECT_GT(accepted, 100);
  EXPECT_GT(rejected, 1000);
}

}  // namespace
}  // namespace velmar
