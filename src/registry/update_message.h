#pragma once
// The messages that change the task table, and how each changes it.
#include "registry/task.h"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmar {

/// What yt-dlp tells of a transfer besides its progress, in whole units
/// (bytes, bytes per second, seconds); absent when not given or not a
/// non-negative number below 2^63.
struct TransferFigures {
  std::optional<std::int64_t> downloaded_bytes, total_bytes, total_bytes_estimate, speed, eta, fragment_index,
      fragment_count;

  bool operator==(const TransferFigures&) const = default;
};

/// A change to the table, sent by download jobs (and `Refresh` by pages).
struct VelmarUpdateMessage {
  struct New {
    std::string id;
    std::string video_url;
    std::optional<std::string> title;
    std::optional<std::string> thumbnail;
  };
  struct Extracting { std::string id; };
  /// `figures` are for the job's own copy of its tasks; the table ignores them.
  struct Downloading {
    std::string id;
    std::optional<double> progress;
    TransferFigures figures = {};
  };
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

/// Applies a message that names an existing task to that task (all but New,
/// Remove and Refresh, which change the table itself).
void update_task(VelmarTask& task, const VelmarUpdateMessage& message);

/// The task a message is about; nullptr for Refresh.
const std::string* task_id(const VelmarUpdateMessage& message);

}  // namespace velmar
