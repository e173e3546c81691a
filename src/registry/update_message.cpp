/*
 * Defines how each update message changes a task or the table: update_task sets the status and
 * fields a message carries, task_id gives the id for every kind but Refresh, and apply_update
 * combines them on a plain table, creating on New, erasing on Remove and leaving unknown ids
 * untouched.
 */
#include "registry/update_message.h"

namespace velmar {
namespace {

// Overloaded merges several lambdas into one visitor, so std::visit calls the one matching the
// alternative held.
template <class... F>
struct Overloaded : F... { using F::operator()...; };
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

void update_task(VelmarTask& task, const VelmarUpdateMessage& message) {
  using M = VelmarUpdateMessage;
  std::visit(Overloaded{
      [&](const M::Extracting&) { task.status = TaskStatus::EXTRACTING; },
      [&](const M::Downloading& m) {
        task.status = TaskStatus::DOWNLOADING;
        task.progress = m.progress;
      },
      [&](const M::PostProcessing&) {
        task.status = TaskStatus::POST_PROCESSING;
        // Post-processing clears progress, so the JSON shows null for it.
        task.progress.reset();
      },
      [&](const M::Failed&) { task.status = TaskStatus::FAILED; },
      [&](const M::Complete& m) {
        task.status = TaskStatus::COMPLETE;
        task.resultPath = m.path;
      },
      [](const M::New&) {},
      [](const M::Remove&) {},
      [](const M::Refresh&) {},
  }, message.value);
}

const std::string* task_id(const VelmarUpdateMessage& message) {
  return std::visit(Overloaded{
      [](const VelmarUpdateMessage::Refresh&) -> const std::string* { return nullptr; },
      [](const auto& m) -> const std::string* { return &m.id; },
  }, message.value);
}

void apply_update(TaskTable& tasks, const VelmarUpdateMessage& message) {
  using M = VelmarUpdateMessage;
  if (const auto* fresh = std::get_if<M::New>(&message.value)) {
    // A New for an id already present replaces that task with a fresh NEW one.
    tasks.insert_or_assign(fresh->id, VelmarTask{TaskStatus::NEW, fresh->video_url, fresh->title,
                                                 fresh->thumbnail, std::nullopt, std::nullopt});
    return;
  }
  if (const auto* removed = std::get_if<M::Remove>(&message.value)) {
    tasks.erase(removed->id);
    return;
  }
  const std::string* id = task_id(message);
  if (!id) return;
  // Every other change touches an existing entry only.
  if (auto it = tasks.find(*id); it != tasks.end()) update_task(it->second, message);
}

}  // namespace velmar
