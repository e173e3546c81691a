#pragma once
// The whole task table as one broadcast carries it: immutable, sharing every
// unchanged task with the registry and with earlier snapshots, so that taking
// one costs a pointer per task, and each task's JSON is written only when the
// task changes.
#include "registry/task.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

/// One task as it stands, with its member of the table's JSON.
struct TaskEntry {
  TaskEntry(std::string id, VelmarTask task);

  const std::string id;
  const VelmarTask task;
  const std::string json_member;  ///< `"id":{…}`
};

using TaskEntries = std::vector<std::shared_ptr<const TaskEntry>>;

class TableSnapshot {
 public:
  explicit TableSnapshot(TaskEntries entries);
  TableSnapshot(const TableSnapshot&) = delete;
  TableSnapshot& operator=(const TableSnapshot&) = delete;

  const TaskEntries& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  /// The task with this id, or nullptr.
  const VelmarTask* find(std::string_view id) const;

  /// `{"state":{"tasks":{…}}}` for the whole table: joined from the entries
  /// the first time any thread asks, then kept. A snapshot that every page
  /// skipped is never joined.
  const std::string& json() const;

  /// The length of json(), known without joining it.
  std::size_t json_size() const { return json_size_; }

  /// A plain copy of the table.
  TaskTable table() const;

 private:
  TaskEntries entries_;
  std::size_t json_size_;
  mutable std::once_flag joined_;
  mutable std::string json_;
};

}  // namespace velmar
