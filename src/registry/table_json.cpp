#include "registry/table_json.h"

#include "base/text_forms.h"

#include <cmath>

namespace velmar {
namespace {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  // Runs that need no escape go in whole: titles and URLs rarely need any.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xf];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void append_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) append_json_string(out, *text);
  else out += "null";
}

void append_progress_onwards(std::string& out, const VelmarTask& task) {
  if (task.progress && std::isfinite(*task.progress)) out += format_shortest_double(*task.progress);
  else out += "null";
  out += R"(,"resultPath":)";
  append_optional_string(out, task.resultPath);
  out += '}';
}

}  // namespace

TaskMemberLayout append_task_member(std::string& out, std::string_view id, const VelmarTask& task) {
  TaskMemberLayout at;
  append_json_string(out, id);
  out += R"(:{"status":")";
  at.status = out.size();
  out += to_string(task.status);
  at.middle = out.size();
  out += R"(","videoUrl":)";
  append_json_string(out, task.videoUrl);
  out += R"(,"title":)";
  append_optional_string(out, task.title);
  out += R"(,"thumbnail":)";
  append_optional_string(out, task.thumbnail);
  out += R"(,"progress":)";
  at.progress = out.size();
  append_progress_onwards(out, task);
  return at;
}

TaskMemberLayout append_task_member(std::string& out, std::string_view before, const TaskMemberLayout& before_at,
                                    const VelmarTask& task) {
  TaskMemberLayout at;
  out.append(before.substr(0, before_at.status));
  at.status = out.size();
  out += to_string(task.status);
  at.middle = out.size();
  out.append(before.substr(before_at.middle, before_at.progress - before_at.middle));
  at.progress = out.size();
  append_progress_onwards(out, task);
  return at;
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
