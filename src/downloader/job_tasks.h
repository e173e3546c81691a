#pragma once
// The video tasks of one job as the job reports them, kept beside the
// registry so that the journal and the job list can show them too.
#include "journal/job_record.h"
#include "registry/update_message.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace velmar {

class JobTaskMirror {
 public:
  /// What a message changed: a task's state (worth telling at once), only
  /// its progress (worth telling now and then), or nothing of ours.
  enum class Change { none, progress, state };

  /// `root_id` is the job's own task, which is not one of its videos.
  explicit JobTaskMirror(std::string root_id = {}) : root_id_(std::move(root_id)) {}

  void set_root(std::string root_id) { root_id_ = std::move(root_id); }
  Change apply(const VelmarUpdateMessage& message);

  /// The videos in the order they were registered.
  const std::vector<JobTask>& tasks() const { return tasks_; }

 private:
  std::string root_id_;
  std::vector<JobTask> tasks_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace velmar
