// The JSON body reader against Boost.JSON: it never accepts a body that
// Boost.JSON rejects as syntax, it accepts exactly the well-formed bodies
// that hold the record, with the same field values, and every refusal is a
// known message placed at a position the body has.
#include "web/json/json_reader.h"

#include "check.h"
#include "json_events.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using velmar::JsonReadError;
using velmar::fuzz::JsonEvent;
using velmar::fuzz::shown;
using Kind = JsonEvent::Kind;
using Fields = std::vector<std::optional<std::string>>;

struct FieldRule {
  std::string_view name;
  bool optional;
};

constexpr FieldRule kDownloadRequest[] = {{"video_url", false}, {"preset", true}};
constexpr FieldRule kLosslessCutArgs[] = {{"file", false}};

bool opens(Kind k) { return k == Kind::begin_object || k == Kind::begin_array; }
bool closes(Kind k) { return k == Kind::end_object || k == Kind::end_array; }

// Index just past the value that starts at `i`.
std::size_t past_value(const std::vector<JsonEvent>& ev, std::size_t i) {
  if (!opens(ev[i].kind)) return i + 1;
  int depth = 0;
  do {
    if (opens(ev[i].kind)) ++depth;
    if (closes(ev[i].kind)) --depth;
    ++i;
  } while (depth > 0);
  return i;
}

// A field's value as the record takes it: text, or none for an optional null.
bool take_field(const JsonEvent& value, const FieldRule& rule, std::optional<std::string>& out) {
  if (value.kind == Kind::string) {
    out = value.text;
    return true;
  }
  return rule.optional && value.kind == Kind::null;
}

// The record a well-formed body holds: an object with each known key at most
// once (required ones present) or an array of exactly one element per field.
std::optional<Fields> record_in(const std::vector<JsonEvent>& ev, std::span<const FieldRule> rules) {
  Fields fields(rules.size());
  std::vector<bool> seen(rules.size(), false);
  if (ev.front().kind == Kind::begin_object) {
    std::size_t i = 1;
    while (ev[i].kind == Kind::key) {
      const auto rule = std::find_if(rules.begin(), rules.end(), [&](const FieldRule& r) { return r.name == ev[i].text; });
      if (rule != rules.end()) {
        const auto k = static_cast<std::size_t>(rule - rules.begin());
        if (seen[k] || !take_field(ev[i + 1], *rule, fields[k])) return std::nullopt;
        seen[k] = true;
      }
      i = past_value(ev, i + 1);
    }
    for (std::size_t k = 0; k < rules.size(); ++k)
      if (!seen[k] && !rules[k].optional) return std::nullopt;
    return fields;
  }
  if (ev.front().kind == Kind::begin_array) {
    std::size_t i = 1;
    for (std::size_t k = 0; k < rules.size(); ++k) {
      if (closes(ev[i].kind) || !take_field(ev[i], rules[k], fields[k])) return std::nullopt;
      i = past_value(ev, i);
    }
    if (ev[i].kind != Kind::end_array) return std::nullopt;
    return fields;
  }
  return std::nullopt;
}

Fields fields_of(const velmar::DownloadRequest& r) { return {r.video_url, r.preset}; }
Fields fields_of(const velmar::LosslessCutArgs& r) { return {r.file}; }

bool is_known_description(std::string_view d) {
  static constexpr std::string_view exact[] = {
      "EOF while parsing a list", "EOF while parsing an object", "EOF while parsing a string",
      "EOF while parsing a value", "expected `:`", "expected `,` or `]`", "expected `,` or `}`",
      "expected ident", "expected value", "invalid escape", "invalid number", "number out of range",
      "invalid unicode code point",
      "control character (\\u0000-\\u001F) found while parsing a string", "key must be a string",
      "lone leading surrogate in hex escape", "trailing comma", "trailing characters",
      "unexpected end of hex escape"};
  if (std::find(std::begin(exact), std::end(exact), d) != std::end(exact)) return true;
  for (const std::string_view prefix : {"missing field `", "duplicate field `", "invalid length ", "invalid type: "})
    if (d.starts_with(prefix)) return true;
  return false;
}

std::optional<std::size_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 12 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::size_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// "<description> at line L column C" where (L, C) is the line and byte
// column of some offset 0..size of the body.
void check_refusal(std::string_view body, const JsonReadError& error) {
  const std::string_view m = error.message;
  const std::size_t at = m.rfind(" at line ");
  const std::size_t col = m.rfind(" column ");
  FUZZ_CHECK(at != std::string_view::npos && col != std::string_view::npos && at < col, m);
  const auto line = decimal(m.substr(at + 9, col - at - 9));
  const auto column = decimal(m.substr(col + 8));
  FUZZ_CHECK(line && column && *line >= 1, m);
  FUZZ_CHECK(is_known_description(m.substr(0, at)), m);
  std::size_t start = 0;
  for (std::size_t l = 1; l < *line; ++l) {
    const std::size_t lf = body.find('\n', start);
    FUZZ_CHECK(lf != std::string_view::npos, m);
    start = lf + 1;
  }
  const std::size_t end = std::min(body.find('\n', start), body.size());
  FUZZ_CHECK(*column <= end - start, m);
}

// Boost.JSON refuses these for reasons other than syntax: an exponent it
// cannot hold, and UTF-16 surrogate escapes that the grammar allows but it
// checks. The reader skips unknown values without either check.
bool refused_for_other_than_syntax(std::string_view body, const boost::system::error_code& ec) {
  if (ec == boost::json::error::exponent_overflow) return true;
  for (std::size_t i = body.find("\\u"); i != std::string_view::npos; i = body.find("\\u", i + 1)) {
    if (i + 3 < body.size() && (body[i + 2] | 0x20) == 'd') {
      const char c = static_cast<char>(body[i + 3] | 0x20);
      if ((c >= '8' && c <= '9') || (c >= 'a' && c <= 'f')) return true;
    }
  }
  return false;
}

template <typename Result>
void check_record(std::string_view body, const Result& result, std::span<const FieldRule> rules,
                  const velmar::fuzz::JsonEvents& strict, const velmar::fuzz::JsonEvents& lenient) {
  const auto* error = std::get_if<JsonReadError>(&result);
  if (error) check_refusal(body, *error);

  // Accepted: Boost.JSON accepts it too (invalid UTF-8 allowed, as skipped
  // strings are not decoded) and finds the same fields.
  if (!error) {
    const Fields got = fields_of(std::get<0>(result));
    if (lenient.error) {
      FUZZ_CHECK(refused_for_other_than_syntax(body, lenient.error),
                 "accepted, Boost.JSON: " + lenient.error.message() + " " + shown(body));
    } else {
      const auto expected = record_in(lenient.events, rules);
      FUZZ_CHECK(expected && *expected == got, "accepted with other fields: " + shown(body));
    }
  }

  // Strict JSON that holds the record is always accepted, and nothing else is.
  if (!strict.error) {
    const auto expected = record_in(strict.events, rules);
    FUZZ_CHECK(expected.has_value() == !error, (error ? error->message : std::string("accepted")) + " " + shown(body));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  boost::json::parse_options options;
  options.max_depth = static_cast<std::size_t>(-1);  // the reader skips nesting of any depth
  const auto strict = velmar::fuzz::json_events(body, options);
  options.allow_invalid_utf8 = true;
  const auto lenient = velmar::fuzz::json_events(body, options);

  check_record(body, velmar::read_download_request(body), kDownloadRequest, strict, lenient);
  check_record(body, velmar::read_lossless_cut_args(body), kLosslessCutArgs, strict, lenient);
  return 0;
}
