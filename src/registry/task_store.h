#pragma once
// The registry's table, kept as a snapshot is made of: entries in chunks
// that snapshots share, so that a change copies one chunk and a snapshot
// one pointer per chunk, however many tasks there are.
#include "registry/table_snapshot.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmar {

class TaskStore {
 public:
  /// The entry with this id, or nullptr.
  const TaskEntry* find(std::string_view id) const;

  /// Inserts `entry`, or replaces the entry with its id in its place.
  void put(std::shared_ptr<const TaskEntry> entry);

  /// Removes the entry with this id, if there is one.
  void erase(std::string_view id);

  std::size_t size() const { return slots_.size(); }

  /// The whole table as it stands; later changes don't touch it.
  std::shared_ptr<const TableSnapshot> snapshot() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  };

  const std::shared_ptr<const TaskEntry>& at(std::size_t slot) const;
  /// Puts `entry` in `slot` (one past the last to add it) through a fresh
  /// copy of its chunk: the old one may be part of snapshots already sent.
  void set(std::size_t slot, std::shared_ptr<const TaskEntry> entry);

  std::vector<TableSnapshot::Chunk> chunks_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> slots_;  // id -> slot
  std::size_t member_bytes_ = 0;
};

}  // namespace velmar
