#include "downloader/output_line.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace velmar {
namespace {

namespace json = boost::json;

std::optional<std::string> string_at(const json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

// The figures of a progress record, by their names in it.
constexpr std::pair<std::string_view, std::optional<std::int64_t> TransferFigures::*> kFigureKeys[] = {
    {"downloaded_bytes", &TransferFigures::downloaded_bytes},
    {"total_bytes", &TransferFigures::total_bytes},
    {"total_bytes_estimate", &TransferFigures::total_bytes_estimate},
    {"speed", &TransferFigures::speed},
    {"eta", &TransferFigures::eta},
    {"fragment_index", &TransferFigures::fragment_index},
    {"fragment_count", &TransferFigures::fragment_count},
};

std::optional<std::int64_t> exact_figure(std::uint64_t value) {
  if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> figure_at(const json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (!value) return std::nullopt;
  // Integers are exact; only fractions are rounded.
  if (value->is_int64()) return value->get_int64() < 0 ? std::nullopt : exact_figure(value->get_int64());
  if (value->is_uint64()) return exact_figure(value->get_uint64());
  if (value->is_double()) return whole_units(value->get_double());
  return std::nullopt;
}

TransferFigures figures_of(const json::object& object) {
  TransferFigures figures;
  for (const auto& [key, member] : kFigureKeys) figures.*member = figure_at(object, key);
  return figures;
}

std::optional<double> number_at(const json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (!value) return std::nullopt;
  if (value->is_double()) return value->get_double();
  if (value->is_int64()) return static_cast<double>(value->get_int64());
  if (value->is_uint64()) return static_cast<double>(value->get_uint64());
  return std::nullopt;
}

// Status lines move the current video; without one they are ignored.
void apply_status(const json::object& object, const std::optional<std::string>& current_id,
                  const LineContext& context, std::vector<VelmarUpdateMessage>& out) {
  const auto status = string_at(object, "status");
  if (!status || !current_id) return;
  if (*status == "downloading") {
    const auto downloaded = number_at(object, "downloaded_bytes");
    const auto total = number_at(object, "total_bytes");
    out.emplace_back(VelmarUpdateMessage::Downloading{*current_id, ProgressRecord{downloaded, total}.progress(),
                                                      figures_of(object)});
  } else if (*status == "postprocessing") {
    out.emplace_back(VelmarUpdateMessage::PostProcessing{*current_id});
  } else if (*status == "done") {
    std::optional<std::string> path;
    if (const auto done_path = string_at(object, "path")) path = context.result_path(*done_path);
    out.emplace_back(VelmarUpdateMessage::Complete{*current_id, std::move(path)});
  }
}

void register_video(const json::object& info, std::optional<std::string>& current_id,
                    const LineContext& context, std::vector<VelmarUpdateMessage>& out) {
  auto entry = video_entry(info, context.next_id(), context.url);
  if (context.on_video) context.on_video(info);
  current_id = entry.id;
  out.emplace_back(std::move(entry));
}

void apply_type(const json::object& object, std::optional<std::string>& current_id,
                const LineContext& context, std::vector<VelmarUpdateMessage>& out) {
  const auto type = string_at(object, "_type");
  if (!type) return;
  if (*type == "video") {
    register_video(object, current_id, context, out);
  } else if (*type == "playlist") {
    const auto* entries = object.if_contains("entries");
    if (!entries || !entries->is_array()) return;
    for (const auto& entry : entries->get_array()) {
      // A null or other non-object member describes no video.
      if (entry.is_object()) register_video(entry.get_object(), current_id, context, out);
    }
  }
}

// The fast reader: a cursor over the line that accepts only what the full
// parser surely reads the same way, and otherwise gives up (false).
class RecordReader {
 public:
  explicit RecordReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool at_end() const { return p_ == end_; }
  bool take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  /// A key without escapes, after its opening quote.
  bool key(std::string_view& out) {
    const char* begin = p_;
    for (;;) {
      skip_plain_words();
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(begin, static_cast<std::size_t>(p_ - begin));
        ++p_;
        return true;
      }
      if (c < 0x20 || c >= 0x80 || c == '\\') return false;
      ++p_;
    }
  }

  /// What the reader makes of a number.
  struct Number {
    /// A plain non-negative integer: the only numbers whose double both
    /// readers surely agree on.
    std::optional<std::uint64_t> whole;
    /// Whether `figure` surely is what `whole_units` makes of the full
    /// parser's reading (else the line is left to it).
    bool figure_decided = false;
    std::optional<std::int64_t> figure;
  };

  /// Any flat value; `number` tells a number from null, booleans and strings.
  bool value(bool& number, Number& n) {
    number = false;
    n = Number{};
    if (p_ == end_) return false;
    switch (*p_) {
      case '"': ++p_; return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: number = true; return this->number(n);
    }
  }

 private:
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(unsigned& code) {
    if (end_ - p_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex(*p_++);
      if (digit < 0) return false;
      code = code << 4 | static_cast<unsigned>(digit);
    }
    return true;
  }

  // yt-dlp writes its JSON with non-ASCII escaped, so raw bytes above 0x7f
  // are left to the full parser and its UTF-8 rules.
  bool string() {
    for (;;) {
      skip_plain_words();
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_++);
      if (c == '"') return true;
      if (c < 0x20 || c >= 0x80) return false;
      if (c != '\\') continue;
      if (p_ == end_) return false;
      const char escape = *p_++;
      if (escape == 'u') {
        unsigned code;
        if (!hex4(code) || (code >= 0xdc00 && code <= 0xdfff)) return false;
        if (code >= 0xd800 && code <= 0xdbff) {  // only as the first half of a pair
          if (!take('\\') || !take('u') || !hex4(code) || code < 0xdc00 || code > 0xdfff) return false;
        }
      } else if (std::string_view(R"("\/bfnrt)").find(escape) == std::string_view::npos) {
        return false;
      }
    }
  }

  // Skips, eight bytes at a time, up to the first quote, backslash, control
  // character or byte above 0x7f: most of a line is plain text in strings.
  void skip_plain_words() {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    const auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    while (end_ - p_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p_, 8);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      // The lowest flagged byte is exact (only bytes above a match can be
      // flagged wrongly), so it is where the plain run ends.
      const std::uint64_t special = zero_bytes(word ^ (kOnes * '"')) | zero_bytes(word ^ (kOnes * '\\')) |
                                    ((word - kOnes * 0x20) & ~word & kHighs) | (word & kHighs);
      if (special) {
        p_ += std::countr_zero(special) / 8;
        return;
      }
      p_ += 8;
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Fractions with at most this many integer digits are below 10^11, where
  // the full parser's double is within 10^-4 of the written value (its
  // conversion errs by a few units in the last place), so that only values
  // within a thousandth of a half can round differently.
  static constexpr std::ptrdiff_t kRoundedIntegerDigits = 11;

  bool number(Number& n) {
    const char* begin = p_;
    const bool negative = take('-');
    if (p_ == end_ || !digit(*p_)) return false;
    const char* integer = p_;
    if (*p_ == '0') ++p_;
    else while (p_ != end_ && digit(*p_)) ++p_;
    const auto integer_digits = p_ - integer;
    const char* fraction = nullptr;
    if (take('.')) {
      fraction = p_;
      while (p_ != end_ && digit(*p_)) ++p_;
      if (p_ == fraction) return false;
    }
    const char* fraction_end = p_;
    bool exponent = false;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (!take('+')) take('-');
      const char* digits = p_;
      while (p_ != end_ && digit(*p_)) ++p_;
      // A huge exponent is an error to the full parser, not a number.
      if (p_ == digits || p_ - digits > 4) return false;
      exponent = true;
    }
    if (p_ - begin > 40) return false;
    if (negative || exponent || integer_digits > 19) return true;  // no figure decided here
    std::uint64_t value = 0;
    for (const char* d = integer; d != integer + integer_digits; ++d) value = value * 10 + static_cast<unsigned>(*d - '0');
    if (!fraction) {
      n.whole = value;
      n.figure = exact_figure(value);
      n.figure_decided = true;
      return true;
    }
    if (integer_digits > kRoundedIntegerDigits) return true;
    // The first three digits of the fraction (missing ones are zeros).
    int thousandths = 0;
    for (int i = 0; i < 3; ++i) {
      const char* d = fraction + i;
      thousandths = thousandths * 10 + (d < fraction_end ? *d - '0' : 0);
    }
    if (thousandths == 499 || thousandths == 500) return true;
    n.figure = static_cast<std::int64_t>(value) + (thousandths > 500 ? 1 : 0);
    n.figure_decided = true;
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

std::optional<std::int64_t> whole_units(double value) {
  if (!(value >= 0) || !std::isfinite(value)) return std::nullopt;
  const double rounded = std::round(value);
  if (rounded >= 0x1p63) return std::nullopt;
  return static_cast<std::int64_t>(rounded);
}

std::optional<double> ProgressRecord::progress() const {
  // Sent as computed: a zero total gives a non-finite value, and the table
  // writes that as null.
  if (downloaded && total) return *downloaded / *total;
  return std::nullopt;
}

std::optional<ProgressRecord> read_progress_record(std::string_view line) {
  // yt-dlp's own spelling; any other is left to the full parser.
  constexpr std::string_view kHead = R"({"status": "downloading")";
  if (!line.starts_with(kHead)) return std::nullopt;
  RecordReader in(line.substr(kHead.size()));
  ProgressRecord record;
  in.skip_space();
  while (!in.take('}')) {
    if (!in.take(',')) return std::nullopt;
    in.skip_space();
    std::string_view key;
    if (!in.take('"') || !in.key(key)) return std::nullopt;
    // A later "status" overrides the first, and a "_type" registers videos.
    if (key == "status" || key == "_type") return std::nullopt;
    in.skip_space();
    if (!in.take(':')) return std::nullopt;
    in.skip_space();
    bool number;
    RecordReader::Number n;
    if (!in.value(number, n)) return std::nullopt;
    // Duplicate keys: the last one counts, as with the full parser.
    if (key == "downloaded_bytes" || key == "total_bytes") {
      if (number && !n.whole) return std::nullopt;
      std::optional<double> count;
      if (n.whole) count = static_cast<double>(*n.whole);
      (key == "total_bytes" ? record.total : record.downloaded) = count;
    }
    for (const auto& [name, member] : kFigureKeys) {
      if (key != name) continue;
      if (number && !n.figure_decided) return std::nullopt;
      record.figures.*member = n.figure;
    }
    in.skip_space();
  }
  in.skip_space();
  if (!in.at_end()) return std::nullopt;
  return record;
}

VelmarUpdateMessage::New video_entry(const boost::json::object& info, std::string id,
                                     std::string_view fallback_url) {
  // Entries taken from a page's <video> elements carry no "original_url".
  auto url = string_at(info, "original_url");
  if (!url) url = string_at(info, "url");
  if (!url) url = string_at(info, "webpage_url");
  return {std::move(id), url ? std::move(*url) : std::string(fallback_url),
          string_at(info, "title"), string_at(info, "thumbnail")};
}

LineOutcome interpret_output_line(std::string_view line, std::optional<std::string> current_id,
                                  const LineContext& context) {
  if (const auto record = read_progress_record(line)) {
    LineOutcome outcome{{}, std::move(current_id)};
    if (outcome.current_id)
      outcome.messages.emplace_back(
          VelmarUpdateMessage::Downloading{*outcome.current_id, record->progress(), record->figures});
    return outcome;
  }
  return interpret_output_line_fully(line, std::move(current_id), context);
}

LineOutcome interpret_output_line_fully(std::string_view line, std::optional<std::string> current_id,
                                        const LineContext& context) {
  LineOutcome outcome{{}, std::move(current_id)};
  json::parse_options options;
  options.max_depth = 256;  // full information objects nest deeper than the default allows
  boost::system::error_code ec;
  const json::value value = json::parse(line, ec, {}, options);
  if (ec || !value.is_object()) return outcome;
  const auto& object = value.get_object();
  apply_status(object, outcome.current_id, context, outcome.messages);
  apply_type(object, outcome.current_id, context, outcome.messages);
  return outcome;
}

}  // namespace velmar
