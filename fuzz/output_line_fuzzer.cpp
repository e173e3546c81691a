// yt-dlp's output, one line at a time, as a download job reads it: a line
// that is not exactly one JSON object changes nothing; otherwise a status
// applies only to the current video and comes before any new task; new
// tasks take fresh ids in order, one per video object, with a URL from the
// line or the request, and the last becomes current; and the table
// the messages build always writes out as strict JSON. Progress records read
// by the fast reader ask for exactly what the full parser asks for.
#include "downloader/output_line.h"
#include "registry/table_json.h"
#include "registry/update_message.h"

#include "check.h"
#include "json_events.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace {

using velmar::VelmarUpdateMessage;
using velmar::fuzz::shown;
using M = VelmarUpdateMessage;

constexpr std::string_view kRequestUrl = "https://example.invalid/watch?v=1";

bool is_number(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_number();
}

void check_line(std::string_view line, const std::optional<std::string>& current, int first_id,
                const velmar::LineOutcome& out, int next_id) {
  boost::json::parse_options options;
  options.max_depth = 256;
  boost::system::error_code ec;
  const boost::json::value value = boost::json::parse(line, ec, {}, options);
  if (ec || !value.is_object()) {
    FUZZ_CHECK(out.messages.empty() && out.current_id == current && next_id == first_id, shown(line));
    return;
  }
  const auto& object = value.get_object();

  // The objects that describe videos: the line itself, or a playlist's
  // entries that are objects.
  std::vector<const boost::json::object*> videos;
  const auto* type = object.if_contains("_type");
  if (type && type->is_string() && type->get_string() == "video") videos.push_back(&object);
  if (type && type->is_string() && type->get_string() == "playlist") {
    if (const auto* entries = object.if_contains("entries"); entries && entries->is_array())
      for (const auto& entry : entries->get_array())
        if (entry.is_object()) videos.push_back(&entry.get_object());
  }

  int fresh = 0;
  for (std::size_t i = 0; i < out.messages.size(); ++i) {
    const auto& m = out.messages[i].value;
    if (const auto* n = std::get_if<M::New>(&m)) {
      FUZZ_CHECK(n->id == std::to_string(first_id + fresh), shown(line));
      FUZZ_CHECK(static_cast<std::size_t>(fresh) < videos.size(), "more tasks than videos: " + shown(line));
      // The URL comes from the video's own object or else from the request.
      bool from_line = false;
      for (const std::string_view key : {"original_url", "url", "webpage_url"}) {
        const auto* url = videos[fresh]->if_contains(key);
        from_line = from_line || (url && url->is_string() && url->get_string() == n->video_url);
      }
      FUZZ_CHECK(from_line || n->video_url == kRequestUrl, shown(line));
      ++fresh;
      continue;
    }
    // Anything else is the one status, about the video already current.
    FUZZ_CHECK(i == 0 && current, shown(line));
    if (const auto* d = std::get_if<M::Downloading>(&m)) {
      FUZZ_CHECK(d->id == *current, shown(line));
      FUZZ_CHECK(d->progress.has_value() == (is_number(object, "downloaded_bytes") && is_number(object, "total_bytes")),
                 shown(line));
      // A figure comes from a number under its own name, in whole units.
      const auto& f = d->figures;
      const std::pair<const std::optional<std::int64_t>*, std::string_view> figures[] = {
          {&f.downloaded_bytes, "downloaded_bytes"}, {&f.total_bytes, "total_bytes"},
          {&f.total_bytes_estimate, "total_bytes_estimate"}, {&f.speed, "speed"}, {&f.eta, "eta"},
          {&f.fragment_index, "fragment_index"}, {&f.fragment_count, "fragment_count"}};
      for (const auto& [figure, key] : figures)
        FUZZ_CHECK(!*figure || (**figure >= 0 && is_number(object, key)), shown(line));
    } else if (const auto* p = std::get_if<M::PostProcessing>(&m)) {
      FUZZ_CHECK(p->id == *current, shown(line));
    } else if (const auto* c = std::get_if<M::Complete>(&m)) {
      FUZZ_CHECK(c->id == *current, shown(line));
    } else {
      FUZZ_CHECK(false, "a line asked for a message jobs never send: " + shown(line));
    }
  }
  FUZZ_CHECK(next_id == first_id + fresh, shown(line));
  FUZZ_CHECK(static_cast<std::size_t>(fresh) == videos.size(), "a video without a task: " + shown(line));
  const auto expected_current = fresh > 0 ? std::optional<std::string>(std::to_string(next_id - 1)) : current;
  FUZZ_CHECK(out.current_id == expected_current, shown(line));
}

bool same_bits(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || std::memcmp(&*a, &*b, sizeof(double)) == 0;
}

bool same_message(const VelmarUpdateMessage& a, const VelmarUpdateMessage& b) {
  if (a.value.index() != b.value.index()) return false;
  if (const auto* x = std::get_if<M::Downloading>(&a.value)) {
    const auto& y = std::get<M::Downloading>(b.value);
    return x->id == y.id && same_bits(x->progress, y.progress) && x->figures == y.figures;
  }
  if (const auto* x = std::get_if<M::New>(&a.value)) {
    const auto& y = std::get<M::New>(b.value);
    return x->id == y.id && x->video_url == y.video_url && x->title == y.title && x->thumbnail == y.thumbnail;
  }
  if (const auto* x = std::get_if<M::Complete>(&a.value)) {
    const auto& y = std::get<M::Complete>(b.value);
    return x->id == y.id && x->path == y.path;
  }
  return *velmar::task_id(a) == *velmar::task_id(b);
}

// What the fast reading asked for, against the full parser alone on the same line.
void check_against_full_parser(std::string_view line, const std::optional<std::string>& current, int first_id,
                               const velmar::LineOutcome& out, int next_id, const velmar::LineContext& context) {
  int full_next = first_id;
  velmar::LineContext full_context = context;
  full_context.next_id = [&full_next] { return std::to_string(full_next++); };
  const auto full = velmar::interpret_output_line_fully(line, current, full_context);
  FUZZ_CHECK(full.messages.size() == out.messages.size(), shown(line));
  for (std::size_t i = 0; i < out.messages.size(); ++i)
    FUZZ_CHECK(same_message(out.messages[i], full.messages[i]), shown(line));
  FUZZ_CHECK(full.current_id == out.current_id && full_next == next_id, shown(line));
  // A line the fast reader takes is one progress record and nothing else.
  if (velmar::read_progress_record(line))
    FUZZ_CHECK(next_id == first_id && out.messages.size() == (current ? 1u : 0u), shown(line));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  int next_id = 0;
  velmar::TaskTable table;
  const std::string root = std::to_string(next_id++);
  velmar::apply_update(table, M::New{root, std::string(kRequestUrl), std::nullopt, std::nullopt});
  velmar::apply_update(table, M::Extracting{root});

  const velmar::LineContext context{
      std::string(kRequestUrl), [&] { return std::to_string(next_id++); },
      [](std::string_view path) -> std::optional<std::string> {
        if (path.starts_with("out/") && path.size() > 4) return std::string(path.substr(4));
        return std::nullopt;
      }};

  std::optional<std::string> current;
  while (!input.empty()) {
    const std::size_t lf = input.find('\n');
    const std::string_view line = input.substr(0, lf);
    input.remove_prefix(lf == std::string_view::npos ? input.size() : lf + 1);

    const int first_id = next_id;
    auto out = velmar::interpret_output_line(line, current, context);
    check_line(line, current, first_id, out, next_id);
    check_against_full_parser(line, current, first_id, out, next_id, context);
    for (const auto& message : out.messages) velmar::apply_update(table, message);
    current = std::move(out.current_id);
  }
  velmar::apply_update(table, M::Remove{root});

  // The table these lines built reaches the pages as strict JSON.
  const std::string json = velmar::to_json(table);
  const auto events = velmar::fuzz::json_events(json, boost::json::parse_options{});
  FUZZ_CHECK(!events.error, events.error.message() + " " + shown(json));
  std::size_t tasks = 0;
  int depth = 0;
  for (const auto& e : events.events) {
    using K = velmar::fuzz::JsonEvent::Kind;
    if (e.kind == K::begin_object) ++depth;
    if (e.kind == K::end_object) --depth;
    if (e.kind == K::key && depth == 3) ++tasks;
  }
  FUZZ_CHECK(tasks == table.size(), shown(json));
  return 0;
}
