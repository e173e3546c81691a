/*
 * Reads a JSON body into a fixed record shape, a table of named text fields, accepting either an
 * object keyed by field name or an array giving the fields in table order. Reader walks the bytes
 * once with a cursor. read_record picks the object or array path and then checks the closing
 * bracket. Field values go through read_field, read_text and read_string, while values of unknown
 * keys are only syntax-checked by skip_value. Any failure becomes a message with a line and column
 * built by describe. The two public functions take the filled values by table index into
 * DownloadRequest and LosslessCutArgs.
 */
#include "web/json/json_reader.h"

#include "base/utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/text_forms.h"

// Clients compare these messages and positions byte for byte, so the order of
// checks below (and which byte has been consumed when an error is raised) is
// deliberate: an error is placed either at the consumed position (the last
// byte read) or at the peeked position (the byte that would be read next).

namespace velmar {
namespace {

// Message texts without a position; describe appends " at line L column C" to each one.
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kColon = "expected `:`";
constexpr std::string_view kListComma = "expected `,` or `]`";
constexpr std::string_view kObjectComma = "expected `,` or `}`";
constexpr std::string_view kIdent = "expected ident";
constexpr std::string_view kValue = "expected value";
constexpr std::string_view kEscape = "invalid escape";
constexpr std::string_view kNumber = "invalid number";
constexpr std::string_view kRange = "number out of range";
constexpr std::string_view kUtf8 = "invalid unicode code point";
constexpr std::string_view kControl =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKey = "key must be a string";
constexpr std::string_view kSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailing = "trailing characters";
constexpr std::string_view kHexEnd = "unexpected end of hex escape";

// required_text must be present and be a string. optional_text may be absent, null or a string.
enum class FieldKind { required_text, optional_text };

struct FieldEntry {
  std::string_view name;
  FieldKind kind;
};

// The name is used in "expected struct <name>" messages. The field order is both the order of an
// array body and the index into FieldValues.
struct RecordShape {
  std::string_view name;
  std::span<const FieldEntry> fields;
};

// The order matters: read_download_request takes index 0 as video_url and index 1 as preset.
constexpr FieldEntry kDownloadRequestFields[] = {
    {"video_url", FieldKind::required_text},
    {"preset", FieldKind::optional_text},
};
constexpr RecordShape kDownloadRequest{"DownloadRequest", kDownloadRequestFields};

constexpr FieldEntry kLosslessCutArgsFields[] = {
    {"file", FieldKind::required_text},
};
constexpr RecordShape kLosslessCutArgs{"LosslessCutArgs", kLosslessCutArgsFields};

/// Field values by index in the record's table; nullopt is absent or null.
using FieldValues = std::vector<std::optional<std::string>>;

// The description is bare text; describe adds the position when the Failure becomes a
// JsonReadError.
struct Failure {
  std::string description;
  // Shape errors (missing/duplicate field, short array) are placed only once
  // the record's closing bracket has been dealt with, so they start unplaced.
  std::optional<std::size_t> offset;
};
using Status = std::optional<Failure>;

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Only the four JSON whitespace bytes count; a vertical tab or form feed ends the skip.
bool is_whitespace(unsigned char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// Gives -1 for a byte that is not a hex digit, which hex4 turns into an invalid escape.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


// The double nearest to 10^k, for 0 <= k <= 308. Repeated multiplication
// would drift, so each entry is read from its decimal text.
double power_of_ten(int k) {
  // The table is built once, on first use. Callers must keep k within 0..308, which to_float does.
  static const std::array<double, 309> table = [] {
    std::array<double, 309> t{};
    for (int i = 0; i < 309; ++i) {
      const std::string text = "1e" + std::to_string(i);
      std::from_chars(text.data(), text.data() + text.size(), t[i]);
    }
    return t;
  }();
  return table[k];
}

// Singular only for exactly one, e.g. 1 gives "1 element" and 2 gives "2 elements".
std::string plural_elements(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element" : " elements");
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : b_(bytes) {}

  // values has one slot per field from the start, so every index exists even when a field is
  // absent. After a whole record only whitespace may follow; for example {"file":"a"} x fails with
  // trailing characters at the x.
  std::variant<FieldValues, JsonReadError> read(const RecordShape& record) {
    FieldValues values(record.fields.size());
    Status failure = read_record(record, values);
    if (!failure) {
      skip_whitespace();
      if (!at_end()) failure = at_peeked(kTrailing);
    }
    if (failure) return JsonReadError{describe(*failure)};
    return values;
  }

 private:
  // peek and next do not check bounds, so every caller tests at_end first. next also advances the
  // cursor.
  bool at_end() const { return i_ >= b_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(b_[i_]); }
  unsigned char next() { return static_cast<unsigned char>(b_[i_++]); }

  void skip_whitespace() {
    while (!at_end() && is_whitespace(peek())) ++i_;
  }

  // i_ counts the bytes consumed, so at_consumed points at the last byte read, one-based.
  // at_peeked points at the next byte, capped at the size so an error at the end does not point
  // past it.
  Failure at_consumed(std::string_view what) const { return {std::string(what), i_}; }
  Failure at_peeked(std::string_view what) const {
    return {std::string(what), std::min(i_ + 1, b_.size())};
  }

  std::string describe(const Failure& f) const {
    const std::size_t k = f.offset.value_or(i_);
    const std::string_view seen = b_.substr(0, k);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(seen.begin(), seen.end(), '\n'));
    const std::size_t last_lf = seen.rfind('\n');
    const std::size_t column = last_lf == std::string_view::npos ? k : k - (last_lf + 1);
    return f.description + " at line " + std::to_string(line) + " column " + std::to_string(column);
  }

  // --- the record --------------------------------------------------------

  Status read_record(const RecordShape& record, FieldValues& values) {
    skip_whitespace();
    if (at_end()) return at_peeked(kEofValue);
    const unsigned char c = peek();
    if (c != '{' && c != '[') return wrong_type("struct " + std::string(record.name));
    ++i_;
    Status body = c == '{' ? object_body(record, values) : array_body(record, values);
    Status close = c == '{' ? close_object() : close_array();
    if (body) {
      if (!body->offset) body->offset = i_;
      return body;
    }
    return close;
  }

  // After a successful body the next byte is '}', and it is consumed here. Any other result only
  // matters when the body succeeded.
  Status close_object() {
    skip_whitespace();
    if (at_end()) return at_peeked(kEofObject);
    switch (peek()) {
      case '}': ++i_; return {};
      case ',': return at_peeked(kTrailingComma);
      default: return at_peeked(kTrailing);
    }
  }

  // Extra elements after the last field are refused: ["a","b"] read as LosslessCutArgs fails with
  // trailing characters at the second string. A comma directly followed by ']' is reported as a
  // trailing comma.
  Status close_array() {
    skip_whitespace();
    if (at_end()) return at_peeked(kEofList);
    switch (peek()) {
      case ']': ++i_; return {};
      case ',':
        ++i_;
        skip_whitespace();
        if (!at_end() && peek() == ']') return at_peeked(kTrailingComma);
        return at_peeked(kTrailing);
      default: return at_peeked(kTrailing);
    }
  }

  // seen marks which table fields have appeared. A repeated known field fails without a position,
  // while unknown keys may repeat and have their values only syntax-checked. The closing '}' is
  // left for close_object.
  Status object_body(const RecordShape& record, FieldValues& values) {
    std::vector<bool> seen(record.fields.size(), false);
    for (bool first = true;; first = false) {
      skip_whitespace();
      if (at_end()) return at_peeked(kEofObject);
      const unsigned char c = peek();
      if (c == '}') break;
      // The first member needs no comma; each later one must begin with a comma followed by a
      // quoted key, so {,} fails with "key must be a string".
      if (first) {
        if (c != '"') return at_peeked(kKey);
      } else if (c == ',') {
        ++i_;
        skip_whitespace();
        if (at_end()) return at_peeked(kEofValue);
        if (peek() == '}') return at_peeked(kTrailingComma);
        if (peek() != '"') return at_peeked(kKey);
      } else {
        return at_peeked(kObjectComma);
      }
      ++i_;
      std::string key;
      if (Status f = read_string(key)) return f;
      const auto field = std::find_if(record.fields.begin(), record.fields.end(),
                                       [&](const FieldEntry& s) { return s.name == key; });
      const auto index = static_cast<std::size_t>(field - record.fields.begin());
      // A duplicate is reported as soon as its key is read, before the colon or the value is
      // checked.
      if (field != record.fields.end() && seen[index])
        return Failure{"duplicate field `" + std::string(field->name) + "`", std::nullopt};
      skip_whitespace();
      if (at_end()) return at_peeked(kEofObject);
      if (peek() != ':') return at_peeked(kColon);
      ++i_;
      if (field == record.fields.end()) {
        if (Status f = skip_value()) return f;
        continue;
      }
      seen[index] = true;
      if (Status f = read_field(*field, values[index])) return f;
    }
    for (std::size_t k = 0; k < record.fields.size(); ++k) {
      if (!seen[k] && record.fields[k].kind == FieldKind::required_text)
        return Failure{"missing field `" + std::string(record.fields[k].name) + "`", std::nullopt};
    }
    return {};
  }

  // Fields are taken by position, exactly n of them. A shorter array fails without a position,
  // e.g. [] read as DownloadRequest gives "invalid length 0, expected struct DownloadRequest with
  // 2 elements". The closing ']' is left for close_array.
  Status array_body(const RecordShape& record, FieldValues& values) {
    const std::size_t n = record.fields.size();
    for (std::size_t k = 0; k < n; ++k) {
      skip_whitespace();
      if (at_end()) return at_peeked(kEofList);
      const unsigned char c = peek();
      if (c == ']') {
        return Failure{"invalid length " + std::to_string(k) + ", expected struct " +
                           std::string(record.name) + " with " + plural_elements(n),
                       std::nullopt};
      }
      if (k > 0) {
        if (c != ',') return at_peeked(kListComma);
        ++i_;
        skip_whitespace();
        if (at_end()) return at_peeked(kEofValue);
        if (peek() == ']') return at_peeked(kTrailingComma);
      }
      if (Status f = read_field(record.fields[k], values[k])) return f;
    }
    return {};
  }

  // --- field values ------------------------------------------------------

  Status read_field(const FieldEntry& field, std::optional<std::string>& value) {
    // Only an optional field may be null. Once 'n' is seen the rest must spell ull, so nope fails
    // with expected ident. A null in a required field goes through read_text and fails as "invalid
    // type: null".
    if (field.kind == FieldKind::optional_text) {
      skip_whitespace();
      if (!at_end() && peek() == 'n') {
        ++i_;
        value.reset();
        return literal("ull");
      }
    }
    std::string text;
    if (Status f = read_text(text)) return f;
    value = std::move(text);
    return {};
  }

  Status read_text(std::string& out) {
    skip_whitespace();
    if (at_end()) return at_peeked(kEofValue);
    if (peek() != '"') return wrong_type("a string");
    ++i_;
    return read_string(out);
  }

  // Reads the offending value as far as its first token so the error can
  // name it; arrays and objects are named without being parsed.
  Failure wrong_type(const std::string& expected) {
    // The value is read through its first token so the error lands after it, at the consumed
    // position. A bracket is named without being consumed. A syntax error inside the token
    // replaces the type message, and a byte that starts no value gives "expected value".
    std::string found;
    Status f;
    switch (peek()) {
      case 'n': ++i_; f = literal("ull"); found = "null"; break;
      case 't': ++i_; f = literal("rue"); found = "boolean `true`"; break;
      case 'f': ++i_; f = literal("alse"); found = "boolean `false`"; break;
      case '-': ++i_; f = number(true, found); break;
      case '"': {
        ++i_;
        std::string text;
        f = read_string(text);
        if (!f) found = "string " + debug_quote(text);
        break;
      }
      case '[': found = "sequence"; break;
      case '{': found = "map"; break;
      default:
        if (!is_digit(peek())) return at_peeked(kValue);
        f = number(false, found);
    }
    if (f) return *f;
    return at_consumed("invalid type: " + found + ", expected " + expected);
  }

  // Each remaining byte is consumed before it is compared, so a mismatch is placed on the wrong
  // byte itself. Running out gives "EOF while parsing a value".
  Status literal(std::string_view rest) {
    for (const char expected : rest) {
      if (at_end()) return at_consumed(kEofValue);
      if (next() != static_cast<unsigned char>(expected)) return at_consumed(kIdent);
    }
    return {};
  }

  // --- numbers (typed path: evaluated so the error can show the value) ----

  Status number(bool negative, std::string& found) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // This is the test sig*10 + digit > max rearranged so it cannot overflow. With sig =
    // 1844674407370955161, digit 5 still fits but digit 6 does not.
    const auto overflows = [](std::uint64_t sig, unsigned digit) {
      return sig > (kMax - digit) / 10;
    };
    if (at_end()) return at_consumed(kEofValue);
    const unsigned char first = next();
    std::uint64_t sig = 0;
    std::int64_t exp10 = 0;
    if (first == '0') {
      if (!at_end() && is_digit(peek())) return at_peeked(kNumber);
    } else if (first >= '1' && first <= '9') {
      sig = first - '0';
      bool long_mode = false;
      while (!at_end() && is_digit(peek())) {
        const unsigned digit = peek() - '0';
        if (overflows(sig, digit)) {
          long_mode = true;
          break;
        }
        sig = sig * 10 + digit;
        ++i_;
      }
      if (long_mode) {
        // Digits past what 64 bits hold only scale the value.
        while (!at_end() && is_digit(peek())) {
          ++i_;
          ++exp10;
        }
        return number_tail(negative, sig, exp10, found);
      }
    } else {
      return at_consumed(kNumber);
    }
    if (!at_end() && (peek() == '.' || peek() == 'e' || peek() == 'E'))
      return number_tail(negative, sig, exp10, found);

    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (!negative) {
      found = "integer `" + std::to_string(sig) + "`";
    } else if (sig == 0) {
      found = "floating point `" + format_shortest_double(-0.0) + "`";
    } else if (sig > kMinMagnitude) {
      found = "floating point `" + format_shortest_double(-static_cast<double>(sig)) + "`";
    } else {
      found = "integer `-" + std::to_string(sig) + "`";
    }
    return {};
  }

  // Fraction and exponent, then the float; `exp10` carries digits dropped so far.
  Status number_tail(bool negative, std::uint64_t sig, std::int64_t exp10, std::string& found) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    if (!at_end() && peek() == '.') {
      ++i_;
      bool took = false;
      while (!at_end() && is_digit(peek())) {
        const unsigned digit = peek() - '0';
        took = true;
        if (sig > (kMax - digit) / 10) {
          while (!at_end() && is_digit(peek())) ++i_;
          break;
        }
        sig = sig * 10 + digit;
        --exp10;
        ++i_;
      }
      if (!took) return at_end() ? at_peeked(kEofValue) : at_peeked(kNumber);
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++i_;
      bool positive_exponent = true;
      // This consumes the sign, and only '+' keeps the exponent positive.
      if (!at_end() && (peek() == '+' || peek() == '-')) positive_exponent = next() == '+';
      if (at_end()) return at_consumed(kEofValue);
      const unsigned char d = next();
      if (!is_digit(d)) return at_consumed(kNumber);
      std::int64_t e = d - '0';
      while (!at_end() && is_digit(peek())) {
        const unsigned digit = next() - '0';
        // e stays at most the int32 maximum, so e*10 + digit cannot overflow int64.
        if (e * 10 + digit > std::numeric_limits<std::int32_t>::max()) {
          if (sig != 0 && positive_exponent) return at_consumed(kRange);
          while (!at_end() && is_digit(peek())) ++i_;
          found = "floating point `" + format_shortest_double(negative ? -0.0 : 0.0) + "`";
          return {};
        }
        e = e * 10 + digit;
      }
      exp10 += positive_exponent ? e : -e;
      exp10 = std::clamp<std::int64_t>(exp10, std::numeric_limits<std::int32_t>::min(),
                                       std::numeric_limits<std::int32_t>::max());
    }
    return to_float(negative, sig, exp10, found);
  }

  // sig * 10^exp10 by plain double steps rather than correct rounding, so the
  // value shown in a message is the one this reader has always shown.
  Status to_float(bool negative, std::uint64_t sig, std::int64_t exp10, std::string& found) {
    // Outside ±308 the value is divided by 1e308 in steps until the exponent fits, or until it
    // reaches zero. For example 1e-400 becomes 1/1e308 and then /1e92, which underflows to zero. A
    // positive exponent over 308 is out of range whatever the significand, so 1e400 fails.
    double f = static_cast<double>(sig);
    for (;;) {
      if (exp10 >= -308 && exp10 <= 308) {
        f = exp10 >= 0 ? f * power_of_ten(static_cast<int>(exp10))
                       : f / power_of_ten(static_cast<int>(-exp10));
        if (std::isinf(f)) return at_consumed(kRange);
        break;
      }
      if (f == 0) break;
      if (exp10 > 0) return at_consumed(kRange);
      f /= 1e308;
      exp10 += 308;
    }
    found = "floating point `" + format_shortest_double(negative ? -f : f) + "`";
    return {};
  }

  // --- strings -------------------------------------------------------------

  // After the opening quote. Decodes escapes; the text must be UTF-8.
  Status read_string(std::string& out) {
    // Bytes are copied raw and escapes are decoded. UTF-8 is checked on the whole decoded text
    // after the closing quote, so an invalid sequence is reported at the end of the string, not at
    // the bad byte. Only bytes below 0x20 count as control bytes here.
    out.clear();
    for (;;) {
      if (at_end()) return at_consumed(kEofString);
      const unsigned char c = next();
      if (c == '"') break;
      if (c == '\\') {
        if (Status f = read_escape(out)) return f;
      } else if (c < 0x20) {
        return at_consumed(kControl);
      } else {
        out += static_cast<char>(c);
      }
    }
    if (!is_valid_utf8(out)) return at_consumed(kUtf8);
    return {};
  }

  Status read_escape(std::string& out) {
    if (at_end()) return at_consumed(kEofString);
    switch (next()) {
      case '"': out += '"'; return {};
      case '\\': out += '\\'; return {};
      case '/': out += '/'; return {};
      case 'b': out += '\b'; return {};
      case 'f': out += '\f'; return {};
      case 'n': out += '\n'; return {};
      case 'r': out += '\r'; return {};
      case 't': out += '\t'; return {};
      case 'u': break;
      default: return at_consumed(kEscape);
    }
    std::uint32_t n = 0;
    if (Status f = hex4(n)) return f;
    if (n >= 0xdc00 && n <= 0xdfff) return at_consumed(kSurrogate);
    if (n >= 0xd800 && n <= 0xdbff) {
      if (at_end()) return at_consumed(kEofString);
      if (next() != '\\') return at_consumed(kHexEnd);
      if (at_end()) return at_consumed(kEofString);
      if (next() != 'u') return at_consumed(kHexEnd);
      std::uint32_t low = 0;
      if (Status f = hex4(low)) return f;
      if (low < 0xdc00 || low > 0xdfff) return at_consumed(kSurrogate);
      n = 0x10000 + (((n - 0xd800) << 10) | (low - 0xdc00));
    }
    append_utf8(out, n);
    return {};
  }

  Status hex4(std::uint32_t& value) {
    // With fewer than four bytes left the cursor jumps to the end and the error is an end of
    // string. Otherwise all four bytes are read even after a bad one, so an invalid escape is
    // placed after the fourth.
    if (b_.size() - i_ < 4) {
      i_ = b_.size();
      return at_consumed(kEofString);
    }
    bool ok = true;
    value = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(next());
      ok = ok && h >= 0;
      value = (value << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
    }
    if (!ok) return at_consumed(kEscape);
    return {};
  }

  // --- skipping the value of an unknown key --------------------------------

  // Non-recursive so that nesting depth is unlimited; it checks syntax only.
  Status skip_value() {
    // The innermost open container lives in pending or cur, and the stack holds the ones around
    // it. After a scalar the enclosing container is resumed; with none, the value is done. After
    // an opening bracket, a closing bracket or a first element must follow. Inside an object each
    // element is preceded by a key and a colon. For example, in [1,{"a":2}] the '[' is pushed when
    // '{' opens and popped when '}' closes.
    std::vector<unsigned char> stack;
    std::optional<unsigned char> pending;
    for (;;) {
      skip_whitespace();
      if (at_end()) return at_peeked(kEofValue);
      const unsigned char c = peek();
      std::optional<unsigned char> opened;
      Status f;
      switch (c) {
        case 'n': ++i_; f = literal("ull"); break;
        case 't': ++i_; f = literal("rue"); break;
        case 'f': ++i_; f = literal("alse"); break;
        case '-': ++i_; f = skip_number(); break;
        case '"': ++i_; f = skip_string(); break;
        case '[':
        case '{':
          if (pending) stack.push_back(*pending);
          pending.reset();
          ++i_;
          opened = c;
          break;
        default:
          if (!is_digit(c)) return at_peeked(kValue);
          f = skip_number();
      }
      if (f) return f;

      unsigned char cur;
      bool comma_ok;
      if (opened) {
        cur = *opened;
        comma_ok = false;
      } else {
        if (pending) {
          cur = *pending;
          pending.reset();
        } else if (!stack.empty()) {
          cur = stack.back();
          stack.pop_back();
        } else {
          return {};
        }
        comma_ok = true;
      }

      for (;;) {
        skip_whitespace();
        if (at_end()) return at_peeked(cur == '[' ? kEofList : kEofObject);
        const unsigned char d = peek();
        if (d == ',' && comma_ok) {
          ++i_;
          break;
        }
        if ((d == ']' && cur == '[') || (d == '}' && cur == '{')) {
          ++i_;
          if (stack.empty()) return {};
          cur = stack.back();
          stack.pop_back();
          comma_ok = true;
          continue;
        }
        if (comma_ok) return at_peeked(cur == '[' ? kListComma : kObjectComma);
        break;
      }

      if (cur == '{') {
        skip_whitespace();
        if (at_end()) return at_peeked(kEofObject);
        if (peek() != '"') return at_peeked(kKey);
        ++i_;
        if (Status g = skip_string()) return g;
        skip_whitespace();
        if (at_end()) return at_peeked(kEofObject);
        if (peek() != ':') return at_peeked(kColon);
        ++i_;
      }
      pending = cur;
    }
  }

  // Follows the same grammar as number without building a value. Reaching the end where a digit is
  // needed reads as '\0', so it fails as an invalid number instead of reading past the end.
  Status skip_number() {
    const unsigned char d = at_end() ? '\0' : next();
    if (d == '0') {
      if (!at_end() && is_digit(peek())) return at_peeked(kNumber);
    } else if (d >= '1' && d <= '9') {
      while (!at_end() && is_digit(peek())) ++i_;
    } else {
      return at_consumed(kNumber);
    }
    if (!at_end() && peek() == '.') {
      ++i_;
      if (at_end() || !is_digit(peek())) return at_peeked(kNumber);
      while (!at_end() && is_digit(peek())) ++i_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
      const unsigned char e = at_end() ? '\0' : next();
      if (!is_digit(e)) return at_consumed(kNumber);
      while (!at_end() && is_digit(peek())) ++i_;
    }
    return {};
  }

  // Skipped text is not decoded, so neither UTF-8 nor surrogates are checked.
  Status skip_string() {
    for (;;) {
      if (at_end()) return at_consumed(kEofString);
      const unsigned char c = peek();
      if (c < 0x20) return at_consumed(kControl);  // the control byte stays unread
      ++i_;
      if (c == '"') return {};
      if (c != '\\') continue;
      if (at_end()) return at_consumed(kEofString);
      switch (next()) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          break;
        case 'u': {
          std::uint32_t ignored = 0;
          if (Status f = hex4(ignored)) return f;
          break;
        }
        default: return at_consumed(kEscape);
      }
    }
  }

  // b_ does not own the bytes, so the body must outlive the Reader. i_ is the number of bytes
  // consumed so far.
  std::string_view b_;
  std::size_t i_ = 0;
};

}  // namespace

// video_url is required, so its slot is always set once read succeeds. preset stays optional and
// is passed on as it was read.
std::variant<DownloadRequest, JsonReadError> read_download_request(std::string_view body) {
  auto result = Reader(body).read(kDownloadRequest);
  if (auto* error = std::get_if<JsonReadError>(&result)) return std::move(*error);
  auto& values = std::get<FieldValues>(result);
  return DownloadRequest{std::move(*values[0]), std::move(values[1])};
}

// file is the single required field, so slot 0 is always set when no error came back.
std::variant<LosslessCutArgs, JsonReadError> read_lossless_cut_args(std::string_view body) {
  auto result = Reader(body).read(kLosslessCutArgs);
  if (auto* error = std::get_if<JsonReadError>(&result)) return std::move(*error);
  return LosslessCutArgs{std::move(*std::get<FieldValues>(result)[0])};
}

}  // namespace velmar
