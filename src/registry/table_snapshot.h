#pragma once
// The whole task table as one broadcast carries it: immutable, sharing every
// unchanged task with the registry and with earlier snapshots, in chunks of
// a few tasks, so that taking one costs a pointer per chunk, and each task's
// JSON is written only when the task changes.
#include "registry/table_json.h"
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
  /// `task` as a change to `before`'s task left it: when its URL, title and
  /// thumbnail are those of `before`, their JSON is copied, not written again.
  TaskEntry(const TaskEntry& before, VelmarTask task);

  const std::string id;
  const VelmarTask task;

 private:
  TaskMemberLayout layout_;

 public:
  const std::string json_member;  ///< `"id":{…}`
};

using TaskEntries = std::vector<std::shared_ptr<const TaskEntry>>;

class TableSnapshot {
 public:
  /// Tasks per chunk: a change copies one chunk, a snapshot one pointer per
  /// chunk; at a few hundred tasks both stay a few dozen pointers.
  static constexpr std::size_t kChunk = 16;
  using Chunk = std::shared_ptr<const TaskEntries>;

  explicit TableSnapshot(TaskEntries entries);
  /// Chunks of at most kChunk entries, holding `size` entries whose
  /// members add up to `member_bytes`.
  TableSnapshot(std::vector<Chunk> chunks, std::size_t size, std::size_t member_bytes);
  TableSnapshot(const TableSnapshot&) = delete;
  TableSnapshot& operator=(const TableSnapshot&) = delete;

  /// Every entry, in the order of the JSON's members.
  TaskEntries entries() const;
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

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
  std::vector<Chunk> chunks_;
  std::size_t size_;
  std::size_t json_size_;
  mutable std::once_flag joined_;
  mutable std::string json_;
};

}  // namespace velmar
