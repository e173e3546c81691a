#pragma once
// The task table's JSON form, as pushed to pages: compact, members in
// declared order, one member per task.
#include "registry/task.h"

#include <string>
#include <string_view>

namespace velmar {

/// Appends `"id":{"status":…,…,"resultPath":…}`, one member of "tasks".
void append_task_member(std::string& out, std::string_view id, const VelmarTask& task);

/// What comes before and after the members, joined by commas.
inline constexpr std::string_view kTableJsonPrefix = R"({"state":{"tasks":{)";
inline constexpr std::string_view kTableJsonSuffix = "}}}";

/// `{"state":{"tasks":{…}}}`, compact, members in declared order.
std::string to_json(const TaskTable& tasks);

}  // namespace velmar
