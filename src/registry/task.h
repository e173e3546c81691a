#pragma once
// The task record, its states, the messages that change the table and the
// table's JSON form as pushed to pages.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <type_traits>
#include <utility>
#include <variant>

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

/// A change to the table, sent by download jobs (and `Refresh` by pages).
struct VelmarUpdateMessage {
  struct New {
    std::string id;
    std::string video_url;
    std::optional<std::string> title;
    std::optional<std::string> thumbnail;
  };
  struct Extracting { std::string id; };
  struct Downloading { std::string id; std::optional<double> progress; };
  struct PostProcessing { std::string id; };
  struct Failed { std::string id; };
  struct Remove { std::string id; };
  struct Complete { std::string id; std::optional<std::string> path; };
  struct Refresh {};

  using Variant = std::variant<New, Extracting, Downloading, PostProcessing, Failed, Remove,
                               Complete, Refresh>;
  Variant value;

  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, VelmarUpdateMessage> &&
             std::is_constructible_v<Variant, T>)
  VelmarUpdateMessage(T&& v) : value(std::forward<T>(v)) {}  // NOLINT: implicit on purpose
};

/// Applies one message to the table. Messages about unknown ids change nothing.
void apply_update(TaskTable& tasks, const VelmarUpdateMessage& message);

/// `{"state":{"tasks":{…}}}`, compact, members in declared order.
std::string to_json(const TaskTable& tasks);

/// The broadcast after every registry message: an immutable snapshot of the
/// whole table and its JSON, serialised once and shared by every receiver.
struct UpdateMessage {
  std::shared_ptr<const TaskTable> state;
  std::shared_ptr<const std::string> json;
};

}  // namespace velmar
