#include "downloader/output_line.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace velmar {
namespace {

namespace json = boost::json;

std::optional<std::string> string_at(const json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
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
    std::optional<double> progress;
    // Sent as computed: a zero total gives a non-finite value, and the
    // table writes that as null.
    if (downloaded && total) progress = *downloaded / *total;
    out.emplace_back(VelmarUpdateMessage::Downloading{*current_id, progress});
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

}  // namespace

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
