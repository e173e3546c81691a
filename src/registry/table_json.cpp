/*
 * Writes the task table's JSON by hand, member by member, and records offsets so that an updated
 * task's member can be rebuilt by copying its unchanged id, URL, title and thumbnail text and
 * rewriting only status, progress and result path.
 */
#include "registry/table_json.h"

#include "base/text_forms.h"

#include <cmath>

namespace velmar {
namespace {

void append_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) append_json_string(out, *text);
  else out += "null";
}

void append_progress_onwards(std::string& out, const VelmarTask& task) {
  // A missing or non-finite progress becomes null, since JSON has no NaN or infinity.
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
  // Offsets come from out.size(), so they count from the start of out; the rebuilding overload
  // expects them from a member string that began at offset zero.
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
  // Copies from the closing quote of status up to the progress value: with middle 30 and progress
  // 90, sixty bytes.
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
