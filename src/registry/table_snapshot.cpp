/*
 * Builds each task's JSON member when its entry is made, reusing the previous member's fixed text
 * when only status, progress or result path changed, and groups entries into chunks of kChunk that
 * snapshots share by pointer. A snapshot knows its JSON length up front and joins the members into
 * one string only once, on first request.
 */
#include "registry/table_snapshot.h"

namespace velmar {
namespace {

std::string member_of(std::string_view id, const VelmarTask& task, TaskMemberLayout& layout) {
  std::string member;
  layout = append_task_member(member, id, task);
  return member;
}

std::string member_from(const std::string& before, const TaskMemberLayout& before_at, const VelmarTask& task,
                        TaskMemberLayout& layout) {
  std::string member;
  member.reserve(before.size() + 32);
  layout = append_task_member(member, before, before_at, task);
  return member;
}

bool same_identity(const VelmarTask& a, const VelmarTask& b) {
  return a.videoUrl == b.videoUrl && a.title == b.title && a.thumbnail == b.thumbnail;
}

std::size_t json_size_of(std::size_t size, std::size_t member_bytes) {
  // Prefix, suffix, one comma between each pair of members, plus the members: three members of 100
  // bytes give prefix + suffix + 2 + 300, and an empty table gives prefix + suffix alone.
  return kTableJsonPrefix.size() + kTableJsonSuffix.size() + (size == 0 ? 0 : size - 1) + member_bytes;
}

}  // namespace

TaskEntry::TaskEntry(std::string id_, VelmarTask task_)
    : id(std::move(id_)), task(std::move(task_)), json_member(member_of(id, task, layout_)) {}

TaskEntry::TaskEntry(const TaskEntry& before, VelmarTask task_)
    : id(before.id),
      task(std::move(task_)),
      json_member(same_identity(task, before.task) ? member_from(before.json_member, before.layout_, task, layout_)
                                                   : member_of(id, task, layout_)) {}

TableSnapshot::TableSnapshot(TaskEntries entries) : size_(entries.size()) {
  std::size_t member_bytes = 0;
  for (std::size_t i = 0; i < entries.size(); i += kChunk) {
    auto chunk = std::make_shared<TaskEntries>(entries.begin() + static_cast<std::ptrdiff_t>(i),
                                               entries.begin() + static_cast<std::ptrdiff_t>(std::min(i + kChunk, entries.size())));
    for (const auto& entry : *chunk) member_bytes += entry->json_member.size();
    chunks_.push_back(std::move(chunk));
  }
  json_size_ = json_size_of(size_, member_bytes);
}

TableSnapshot::TableSnapshot(std::vector<Chunk> chunks, std::size_t size, std::size_t member_bytes)
    : chunks_(std::move(chunks)), size_(size), json_size_(json_size_of(size, member_bytes)) {}

TaskEntries TableSnapshot::entries() const {
  TaskEntries all;
  all.reserve(size_);
  for (const auto& chunk : chunks_) all.insert(all.end(), chunk->begin(), chunk->end());
  return all;
}

const VelmarTask* TableSnapshot::find(std::string_view id) const {
  for (const auto& chunk : chunks_)
    for (const auto& entry : *chunk)
      if (entry->id == id) return &entry->task;
  return nullptr;
}

const std::string& TableSnapshot::json() const {
  // call_once runs the join a single time even when several threads ask at once, and its write to
  // json_ is visible to every later caller.
  std::call_once(joined_, [this] {
    json_.reserve(json_size_);
    json_ += kTableJsonPrefix;
    bool first = true;
    for (const auto& chunk : chunks_) {
      for (const auto& entry : *chunk) {
        if (!first) json_ += ',';
        first = false;
        json_ += entry->json_member;
      }
    }
    json_ += kTableJsonSuffix;
  });
  return json_;
}

TaskTable TableSnapshot::table() const {
  TaskTable table;
  for (const auto& chunk : chunks_)
    for (const auto& entry : *chunk) table.emplace(entry->id, entry->task);
  return table;
}

}  // namespace velmar
