/*
 * Mirrors one job's video tasks from the update messages the registry also receives, keeping them
 * in a vector in registration order beside an id-to-position map for lookup. apply is the only
 * writer: it matches each message by type, ignores the job's root id and ids it has not seen, and
 * returns a Change that tells the caller whether to report at once, now and then, or not at all.
 * Status is stored as the text of a TaskStatus, so a change is found by comparing strings.
 */
#include "downloader/job_tasks.h"

#include "registry/task.h"

#include <type_traits>

namespace velmar {

JobTaskMirror::Change JobTaskMirror::apply(const VelmarUpdateMessage& message) {
  return std::visit(
      [&](const auto& m) -> Change {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, VelmarUpdateMessage::Refresh>) {
          return Change::none;
        } else {
          // The root task is the job itself, not a video, so its messages never touch the list.
          if (m.id == root_id_) return Change::none;
          if constexpr (std::is_same_v<M, VelmarUpdateMessage::New>) {
            JobTask task{m.id, m.title, m.thumbnail, std::string(to_string(TaskStatus::NEW)), std::nullopt,
                         std::nullopt};
            // The same id twice replaces the task, as the registry does.
            if (auto it = index_.find(m.id); it != index_.end()) {
              tasks_[it->second] = std::move(task);
            } else {
              // The position is recorded before push_back, so it equals the slot the new task
              // lands in.
              index_.emplace(m.id, tasks_.size());
              tasks_.push_back(std::move(task));
            }
            return Change::state;
          } else {
            auto it = index_.find(m.id);
            // Messages for an id never announced, or already removed, are dropped.
            if (it == index_.end()) return Change::none;
            JobTask& task = tasks_[it->second];
            const auto set_status = [&](TaskStatus status) {
              const auto name = to_string(status);
              // set_status reports whether the status text actually changed, and that decides
              // between state and a weaker Change.
              const bool changed = task.status != name;
              task.status = std::string(name);
              return changed;
            };
            // Speed and time left are true only while the task downloads;
            // its bytes stay, to tell how much a stopped task has.
            const auto stop_transfer = [&] {
              task.speed.reset();
              task.eta.reset();
            };
            if constexpr (std::is_same_v<M, VelmarUpdateMessage::Downloading>) {
              const bool changed = set_status(TaskStatus::DOWNLOADING);
              task.progress = m.progress;
              task.downloaded_bytes = m.figures.downloaded_bytes;
              task.total_bytes = m.figures.total_bytes;
              task.total_bytes_estimate = m.figures.total_bytes_estimate;
              task.speed = m.figures.speed;
              task.eta = m.figures.eta;
              task.fragment_index = m.figures.fragment_index;
              task.fragment_count = m.figures.fragment_count;
              // Only the first Downloading after another status counts as a state change: NEW
              // followed by two Downloading messages gives state, then progress.
              return changed ? Change::state : Change::progress;
            } else if constexpr (std::is_same_v<M, VelmarUpdateMessage::PostProcessing>) {
              set_status(TaskStatus::POST_PROCESSING);
              task.progress.reset();
              stop_transfer();
              return Change::state;
            } else if constexpr (std::is_same_v<M, VelmarUpdateMessage::Complete>) {
              set_status(TaskStatus::COMPLETE);
              task.result_path = m.path;
              stop_transfer();
              return Change::state;
            } else if constexpr (std::is_same_v<M, VelmarUpdateMessage::Failed>) {
              stop_transfer();
              // A repeated Failed (or Extracting below) finds the same status already set and
              // reports none.
              return set_status(TaskStatus::FAILED) ? Change::state : Change::none;
            } else if constexpr (std::is_same_v<M, VelmarUpdateMessage::Extracting>) {
              stop_transfer();
              return set_status(TaskStatus::EXTRACTING) ? Change::state : Change::none;
            } else if constexpr (std::is_same_v<M, VelmarUpdateMessage::Remove>) {
              // Erasing shifts every later task down one slot, so the whole map is rebuilt:
              // removing position 1 of 3 moves the task at 2 to 1.
              tasks_.erase(tasks_.begin() + static_cast<std::ptrdiff_t>(it->second));
              index_.clear();
              for (std::size_t i = 0; i < tasks_.size(); ++i) index_.emplace(tasks_[i].id, i);
              return Change::state;
            } else {
              return Change::none;
            }
          }
        }
      },
      message.value);
}

}  // namespace velmar
