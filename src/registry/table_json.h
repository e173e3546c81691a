#pragma once
// The task table's JSON form, as pushed to pages: compact, members in
// declared order, one member per task.
#include "registry/task.h"

#include <string>
#include <string_view>

namespace velmar {

/// Where the parts of a task member that updates change lie, as offsets:
/// the status text, the fixed part after it (from "videoUrl" up to the value
/// of "progress"), and the value of "progress" with the rest.
struct TaskMemberLayout {
  std::size_t status = 0;
  std::size_t middle = 0;
  std::size_t progress = 0;
};

/// Appends `"id":{"status":…,…,"resultPath":…}`, one member of "tasks";
/// returns where its parts lie in `out`.
TaskMemberLayout append_task_member(std::string& out, std::string_view id, const VelmarTask& task);

/// The same member for `task` made from `before`, the member of a task with
/// the same id, URL, title and thumbnail laid out as `before_at` says: those
/// are copied, only status, progress and result path are written.
TaskMemberLayout append_task_member(std::string& out, std::string_view before, const TaskMemberLayout& before_at,
                                    const VelmarTask& task);

/// What comes before and after the members, joined by commas.
inline constexpr std::string_view kTableJsonPrefix = R"({"state":{"tasks":{)";
inline constexpr std::string_view kTableJsonSuffix = "}}}";

/// `{"state":{"tasks":{…}}}`, compact, members in declared order.
std::string to_json(const TaskTable& tasks);

}  // namespace velmar
