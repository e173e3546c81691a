#pragma once
// The task record and its states.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmar {

enum class TaskStatus { NEW, EXTRACTING, DOWNLOADING, POST_PROCESSING, FAILED, COMPLETE };

/// "NEW", "EXTRACTING", …: the JSON spelling of a state.
std::string_view to_string(TaskStatus status);

struct VelmarTask {
  TaskStatus status = TaskStatus::NEW;
  std::string videoUrl;
  std::optional<std::string> title;
  std::optional<std::string> thumbnail;
  std::optional<double> progress;
  std::optional<std::string> resultPath;

  bool operator==(const VelmarTask&) const = default;
};

/// Task id → task; the id is the decimal form of a counter value.
using TaskTable = std::unordered_map<std::string, VelmarTask>;

}  // namespace velmar
