// The task table's JSON writer, fed tables built from the input through
// apply_update: the text is compact strict JSON (Boost.JSON reads it), holds
// every task once with its members in order, gives back every field exactly,
// and writes each progress in the table's number form: a float that reads
// back to the same double, with the fewest digits that do.
#include "registry/table_json.h"
#include "registry/task.h"
#include "registry/update_message.h"

#include "check.h"
#include "json_events.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace {

using velmar::TaskStatus;
using velmar::TaskTable;
using velmar::VelmarTask;
using velmar::fuzz::JsonEvent;
using velmar::fuzz::shown;
using M = velmar::VelmarUpdateMessage;
using Kind = JsonEvent::Kind;

// Encodes one code point as 1 to 4 bytes. The callers never pass a surrogate or anything above
// 10FFFF. For example, 0xE9 becomes C3 A9, since 0xC0 | (0xE9 >> 6) = 0xC3 and 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3f));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Text as it reaches the table: always UTF-8 (yt-dlp's JSON, the checked
// request URL, result paths), with the characters JSON must escape often.
std::string text(FuzzedDataProvider& in) {
  std::string out;
  // Each string holds 0 to 12 code points.
  const int length = in.ConsumeIntegralInRange(0, 12);
  for (int i = 0; i < length; ++i) {
    std::uint32_t cp = 0;
    // Three choices in ten give printable ASCII. The other cases give characters that matter to
    // escaping or to encoding length: quotes and backslash, controls, each UTF-8 length band, and
    // U+2028, U+2029, BOM, NBSP and NUL.
    switch (in.ConsumeIntegralInRange(0, 9)) {
      case 0: case 1: case 2: cp = in.ConsumeIntegralInRange<std::uint32_t>(0x20, 0x7e); break;
      // The literal has eight characters, so indexes 0 to 7 pick one of them and never reach its
      // terminating NUL.
      case 3: cp = "\"\\/'<>&%"[in.ConsumeIntegralInRange(0, 7)]; break;
      // Controls below 0x20 must be escaped in JSON. DEL need not be.
      case 4: cp = in.ConsumeBool() ? 0x7f : in.ConsumeIntegralInRange<std::uint32_t>(0, 0x1f); break;
      case 5: cp = in.ConsumeIntegralInRange<std::uint32_t>(0x80, 0x7ff); break;
      case 6: cp = in.ConsumeIntegralInRange<std::uint32_t>(0x800, 0xd7ff); break;
      case 7: cp = in.ConsumeIntegralInRange<std::uint32_t>(0xe000, 0xffff); break;
      case 8: cp = in.ConsumeIntegralInRange<std::uint32_t>(0x10000, 0x10ffff); break;
      default: cp = in.PickValueInArray<std::uint32_t>({0x2028, 0x2029, 0xfeff, 0x00a0, 0}); break;
    }
    append_utf8(out, cp);
  }
  return out;
}

std::optional<std::string> maybe_text(FuzzedDataProvider& in) {
  // A true bool gives no text, so the optional fields are empty about half the time.
  if (in.ConsumeBool()) return std::nullopt;
  return text(in);
}

std::string task_id(FuzzedDataProvider& in) {
  // Seven picks in eight give an id from "0" to "5", so messages keep hitting the same few tasks.
  // The rest give arbitrary text ids.
  if (in.ConsumeIntegralInRange(0, 7) != 0) return std::to_string(in.ConsumeIntegralInRange(0, 5));
  return text(in);
}

std::optional<double> progress(FuzzedDataProvider& in) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Cases 4 to 7 scale a probability by 1 to 4, giving values in [0, 4]. The other cases give no
  // value, edge values, raw bit patterns (NaN payloads, infinities, subnormals) or
  // ConsumeFloatingPoint's spread.
  switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: return std::nullopt;
    case 1: return in.PickValueInArray<double>({0.0, -0.0, 1.0, 0.5, 1e16, 1e15, 1e-5, 1e-6, 0.1, 123456789.125,
                                                std::numeric_limits<double>::quiet_NaN(), kInf, -kInf,
                                                std::numeric_limits<double>::denorm_min(),
                                                std::numeric_limits<double>::max(),
                                                std::numeric_limits<double>::min()});
    case 2: return std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>());
    case 3: return in.ConsumeFloatingPoint<double>();
    default: return in.ConsumeProbability<double>() * in.ConsumeIntegralInRange(1, 4);
  }
}

bool same_progress(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Bits are compared rather than values, so a NaN equals its own copy and 0.0 differs from -0.0.
  return !a || std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b);
}

// Compares every field except the id, which is the map key.
bool same_task(const VelmarTask& a, const VelmarTask& b) {
  return a.status == b.status && a.videoUrl == b.videoUrl && a.title == b.title && a.thumbnail == b.thumbnail &&
         same_progress(a.progress, b.progress) && a.resultPath == b.resultPath;
}

bool same_table(const TaskTable& a, const TaskTable& b) {
  // Equal sizes plus every key of a being found in b with an equal task make the two maps equal.
  if (a.size() != b.size()) return false;
  for (const auto& [id, task] : a) {
    const auto it = b.find(id);
    if (it == b.end() || !same_task(task, it->second)) return false;
  }
  return true;
}

// One message from the input, applied, with the rules every message keeps.
void apply_one(FuzzedDataProvider& in, TaskTable& table) {
  const int op = in.ConsumeIntegralInRange(0, 7);
  const std::string id = task_id(in);
  // The snapshot taken before the update is what every rule below is checked against.
  const TaskTable before = table;
  const bool known = before.contains(id);
  switch (op) {
    case 0: {
      M::New m{id, text(in), maybe_text(in), maybe_text(in)};
      velmar::apply_update(table, m);
      // A New must leave exactly this task whether or not the id existed: status NEW, the
      // message's fields, and no progress or result path.
      const VelmarTask fresh{TaskStatus::NEW, m.video_url, m.title, m.thumbnail, std::nullopt, std::nullopt};
      FUZZ_CHECK(table.contains(id) && same_task(table.at(id), fresh), "New did not give a fresh task");
      FUZZ_CHECK(table.size() == before.size() + (known ? 0 : 1), "New touched other tasks");
      return;
    }
    case 1: velmar::apply_update(table, M::Extracting{id}); break;
    case 2: velmar::apply_update(table, M::Downloading{id, progress(in)}); break;
    case 3: velmar::apply_update(table, M::PostProcessing{id}); break;
    case 4: velmar::apply_update(table, M::Failed{id}); break;
    case 5:
      velmar::apply_update(table, M::Remove{id});
      // The size drops by one only if the id was known.
      FUZZ_CHECK(!table.contains(id) && table.size() == before.size() - (known ? 1 : 0), "Remove");
      return;
    case 6: velmar::apply_update(table, M::Complete{id, maybe_text(in)}); break;
    default:
      velmar::apply_update(table, M::Refresh{});
      FUZZ_CHECK(same_table(table, before), "Refresh changed the table");
      return;
  }
  // Every other message about an unknown id must be a no-op, and no message may change the number
  // of tasks.
  if (!known) FUZZ_CHECK(same_table(table, before), "a message about an unknown id changed the table");
  FUZZ_CHECK(table.size() == before.size(), "an update added or removed a task");
}

// Significant digits: no sign, point, exponent, or leading/trailing zeros.
std::string significant_digits(std::string_view number) {
  std::string digits;
  // Only the part before an exponent counts, so "1.25e-3" and "0.00125" both yield "125".
  for (const char c : number.substr(0, number.find_first_of("eE"))) {
    if (c >= '0' && c <= '9') digits += c;
  }
  // The min guards the all-zero case, where find_first_not_of returns npos. For example, "0.0"
  // erases to the empty string.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits;
}

// The event must be a double whose whole text parses back to the identical bits. Its significant
// digits must also equal those of to_chars without a precision, which gives the shortest digits
// that round-trip.
void check_number(const JsonEvent& e, double expected, const std::string& json) {
  // An integral progress written without a point or exponent would read as an integer event and
  // fail here.
  FUZZ_CHECK(e.kind == Kind::dbl, "progress is not written as a float: " + e.text);
  double back = 0;
  const auto [end, ec] = std::from_chars(e.text.data(), e.text.data() + e.text.size(), back);
  FUZZ_CHECK(ec == std::errc{} && end == e.text.data() + e.text.size(), e.text);
  FUZZ_CHECK(std::bit_cast<std::uint64_t>(back) == std::bit_cast<std::uint64_t>(expected),
             e.text + " does not read back as the progress " + shown(json));
  char buf[64];
  // Scientific: the plain form prints large integral values in full.
  const auto res = std::to_chars(buf, buf + sizeof buf, expected, std::chars_format::scientific);
  FUZZ_CHECK(significant_digits(e.text) == significant_digits(std::string_view(buf, res.ptr - buf)),
             e.text + " is not the shortest form of " + std::string(buf, res.ptr));
}

// Walks the events of {"state":{"tasks":{id:{…},…}}} and compares each task.
class TableReader {
 public:
  // Only references are kept, so the events and text must outlive the reader. Here they are locals
  // of the caller.
  TableReader(const std::vector<JsonEvent>& ev, const std::string& json) : ev_(ev), json_(json) {}

  void read(const TaskTable& table) {
    expect(Kind::begin_object);
    key("state");
    expect(Kind::begin_object);
    key("tasks");
    expect(Kind::begin_object);
    std::set<std::string> seen;
    // Keys must be unique and present in the table, and their count must match the table's size.
    // Together these show each task is written exactly once.
    while (at(Kind::key)) {
      const std::string id = ev_[i_++].text;
      FUZZ_CHECK(seen.insert(id).second, "task written twice: " + shown(id));
      const auto it = table.find(id);
      FUZZ_CHECK(it != table.end(), "task not in the table: " + shown(id));
      read_task(it->second);
    }
    FUZZ_CHECK(seen.size() == table.size(), "tasks missing from " + shown(json_));
    // The three closings are for tasks, state and the root object. After them, no event may
    // remain.
    for (int k = 0; k < 3; ++k) expect(Kind::end_object);
    FUZZ_CHECK(i_ == ev_.size(), shown(json_));
  }

 private:
  // Bounds-checked, so a short event list fails the shape check instead of reading past the end.
  bool at(Kind k) const { return i_ < ev_.size() && ev_[i_].kind == k; }
  // Returns the matched event and moves past it.
  const JsonEvent& expect(Kind k) {
    FUZZ_CHECK(at(k), "unexpected shape at event " + std::to_string(i_) + ": " + shown(json_));
    return ev_[i_++];
  }
  void key(std::string_view name) {
    FUZZ_CHECK(expect(Kind::key).text == name, "member order: expected " + std::string(name) + " in " + shown(json_));
  }
  void string(const std::string& expected) {
    FUZZ_CHECK(expect(Kind::string).text == expected, "text changed: " + shown(expected) + " in " + shown(json_));
  }
  void optional_string(const std::optional<std::string>& expected) {
    if (expected) string(*expected);
    else expect(Kind::null);
  }

  void read_task(const VelmarTask& task) {
    expect(Kind::begin_object);
    key("status");
    string(std::string(velmar::to_string(task.status)));
    key("videoUrl");
    string(task.videoUrl);
    key("title");
    optional_string(task.title);
    key("thumbnail");
    optional_string(task.thumbnail);
    key("progress");
    // JSON has no NaN or infinity, so a non-finite progress, like a missing one, must be written
    // as null.
    if (task.progress && std::isfinite(*task.progress)) {
      // check_number reads the event directly rather than through expect, so the bounds check is
      // done here.
      FUZZ_CHECK(i_ < ev_.size(), shown(json_));
      check_number(ev_[i_++], *task.progress, json_);
    } else {
      expect(Kind::null);
    }
    key("resultPath");
    optional_string(task.resultPath);
    expect(Kind::end_object);
  }

  const std::vector<JsonEvent>& ev_;
  const std::string& json_;
  std::size_t i_ = 0;
};

// Compact: no white space outside strings.
void check_compact(const std::string& json) {
  // Tracks whether the scan is inside a string. A backslash skips the escaped character, so \"
  // does not end the string.
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else {
      FUZZ_CHECK(c != ' ' && c != '\n' && c != '\t' && c != '\r', shown(json));
      // A quote outside a string opens one. Every other character here must not be white space.
      in_string = c == '"';
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  TaskTable table;
  // At most 64 messages, stopping early when the input is used up.
  for (int n = 0; n < 64 && in.remaining_bytes() > 0; ++n) apply_one(in, table);

  const std::string json = velmar::to_json(table);
  // Default parse_options read only standard JSON, with no comments and no trailing commas.
  const auto events = velmar::fuzz::json_events(json, boost::json::parse_options{});
  FUZZ_CHECK(!events.error, events.error.message() + ": " + shown(json));
  TableReader(events.events, json).read(table);
  check_compact(json);
  return 0;
}
