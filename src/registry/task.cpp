#include "registry/task.h"

#include "base/text_forms.h"

#include <cmath>

namespace velmar {
namespace {

template <class... F>
struct Overloaded : F... { using F::operator()...; };
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) append_json_string(out, *text);
  else out += "null";
}

}  // namespace

std::string_view to_string(TaskStatus status) {
  switch (status) {
    case TaskStatus::NEW: return "NEW";
    case TaskStatus::EXTRACTING: return "EXTRACTING";
    case TaskStatus::DOWNLOADING: return "DOWNLOADING";
    case TaskStatus::POST_PROCESSING: return "POST_PROCESSING";
    case TaskStatus::FAILED: return "FAILED";
    case TaskStatus::COMPLETE: return "COMPLETE";
  }
  return "NEW";
}

void apply_update(TaskTable& tasks, const VelmarUpdateMessage& message) {
  using M = VelmarUpdateMessage;
  // Every variant but New and Refresh touches an existing entry only.
  auto existing = [&tasks](const std::string& id) -> VelmarTask* {
    auto it = tasks.find(id);
    return it == tasks.end() ? nullptr : &it->second;
  };
  std::visit(Overloaded{
      [&](const M::New& m) {
        tasks.insert_or_assign(m.id, VelmarTask{TaskStatus::NEW, m.video_url, m.title,
                                                m.thumbnail, std::nullopt, std::nullopt});
      },
      [&](const M::Extracting& m) {
        if (auto* t = existing(m.id)) t->status = TaskStatus::EXTRACTING;
      },
      [&](const M::Downloading& m) {
        if (auto* t = existing(m.id)) {
          t->status = TaskStatus::DOWNLOADING;
          t->progress = m.progress;
        }
      },
      [&](const M::PostProcessing& m) {
        if (auto* t = existing(m.id)) {
          t->status = TaskStatus::POST_PROCESSING;
          t->progress.reset();
        }
      },
      [&](const M::Failed& m) {
        if (auto* t = existing(m.id)) t->status = TaskStatus::FAILED;
      },
      [&](const M::Remove& m) { tasks.erase(m.id); },
      [&](const M::Complete& m) {
        if (auto* t = existing(m.id)) {
          t->status = TaskStatus::COMPLETE;
          t->resultPath = m.path;
        }
      },
      [](const M::Refresh&) {},
  }, message.value);
}

std::string to_json(const TaskTable& tasks) {
  std::string out = R"({"state":{"tasks":{)";
  bool first = true;
  for (const auto& [id, task] : tasks) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, id);
    out += R"(:{"status":")";
    out += to_string(task.status);
    out += R"(","videoUrl":)";
    append_json_string(out, task.videoUrl);
    out += R"(,"title":)";
    append_optional_string(out, task.title);
    out += R"(,"thumbnail":)";
    append_optional_string(out, task.thumbnail);
    out += R"(,"progress":)";
    if (task.progress && std::isfinite(*task.progress)) out += format_shortest_double(*task.progress);
    else out += "null";
    out += R"(,"resultPath":)";
    append_optional_string(out, task.resultPath);
    out += '}';
  }
  out += "}}}";
  return out;
}

}  // namespace velmar
