/*
 * Keeps the registry's entries densely packed in slots, slot n at index n % kChunk of chunk n /
 * kChunk, with an id-to-slot map beside them. Every write goes through a fresh copy of the chunk
 * it touches, so snapshots handed out earlier keep their chunks unchanged, and member_bytes_
 * tracks the members' total JSON size for snapshot lengths.
 */
#include "registry/task_store.h"

namespace velmar {

namespace {
constexpr std::size_t kChunk = TableSnapshot::kChunk;
}  // namespace

const std::shared_ptr<const TaskEntry>& TaskStore::at(std::size_t slot) const {
  // Slot 37 with kChunk 16 is chunk 2, index 5.
  return (*chunks_[slot / kChunk])[slot % kChunk];
}

const TaskEntry* TaskStore::find(std::string_view id) const {
  const auto it = slots_.find(id);
  return it == slots_.end() ? nullptr : at(it->second).get();
}

void TaskStore::set(std::size_t slot, std::shared_ptr<const TaskEntry> entry) {
  const std::size_t chunk = slot / kChunk;
  // A slot one past the end that starts a new chunk gets a fresh chunk holding just this entry.
  if (chunk == chunks_.size()) {
    chunks_.push_back(std::make_shared<const TaskEntries>(TaskEntries{std::move(entry)}));
    return;
  }
  auto copy = std::make_shared<TaskEntries>();
  copy->reserve(kChunk);
  *copy = *chunks_[chunk];
  if (slot % kChunk == copy->size()) copy->push_back(std::move(entry));
  else (*copy)[slot % kChunk] = std::move(entry);
  chunks_[chunk] = std::move(copy);
}

void TaskStore::put(std::shared_ptr<const TaskEntry> entry) {
  member_bytes_ += entry->json_member.size();
  if (const auto it = slots_.find(std::string_view(entry->id)); it != slots_.end()) {
    member_bytes_ -= at(it->second)->json_member.size();
    set(it->second, std::move(entry));
    return;
  }
  const std::size_t slot = slots_.size();
  slots_.emplace(entry->id, slot);
  set(slot, std::move(entry));
}

void TaskStore::erase(std::string_view id) {
  const auto it = slots_.find(id);
  if (it == slots_.end()) return;
  const std::size_t slot = it->second;
  const std::size_t last = slots_.size() - 1;
  member_bytes_ -= at(slot)->json_member.size();
  slots_.erase(it);
  // The last entry fills the hole, so the chunks stay dense.
  if (slot != last) {
    auto moved = at(last);
    slots_.find(std::string_view(moved->id))->second = slot;
    set(slot, std::move(moved));
  }
  // If the freed last slot was the first of its chunk, as slot 32 is, that chunk is now empty and
  // is dropped; otherwise its tail is cut off through a copy.
  if (last % kChunk == 0) {
    chunks_.pop_back();
  } else {
    auto copy = std::make_shared<TaskEntries>(chunks_.back()->begin(), chunks_.back()->end() - 1);
    chunks_.back() = std::move(copy);
  }
}

std::shared_ptr<const TableSnapshot> TaskStore::snapshot() const {
  return std::make_shared<const TableSnapshot>(chunks_, slots_.size(), member_bytes_);
}

}  // namespace velmar
