#include "registry/table_json.h"

#include "base/text_forms.h"

#include <cmath>

namespace velmar {
namespace {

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

void append_task_member(std::string& out, std::string_view id, const VelmarTask& task) {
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

std::string to_json(const TaskTable& tasks) {
  std::string out(kTableJsonPrefix);
  bool first = true;
  for (const auto& [id, task] : tasks) {
    if (!first) out += ',';
    first = false;
    append_task_member(out, id, task);
  }
  out += kTableJsonSuffix;
  return out;
}

}  // namespace velmar
