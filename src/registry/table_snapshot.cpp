#include "registry/table_snapshot.h"

#include "registry/table_json.h"

namespace velmar {
namespace {

std::string member_of(std::string_view id, const VelmarTask& task) {
  std::string member;
  append_task_member(member, id, task);
  return member;
}

}  // namespace

TaskEntry::TaskEntry(std::string id_, VelmarTask task_)
    : id(std::move(id_)), task(std::move(task_)), json_member(member_of(id, task)) {}

TableSnapshot::TableSnapshot(TaskEntries entries) : entries_(std::move(entries)) {
  json_size_ = kTableJsonPrefix.size() + kTableJsonSuffix.size() + (entries_.empty() ? 0 : entries_.size() - 1);
  for (const auto& entry : entries_) json_size_ += entry->json_member.size();
}

const VelmarTask* TableSnapshot::find(std::string_view id) const {
  for (const auto& entry : entries_)
    if (entry->id == id) return &entry->task;
  return nullptr;
}

const std::string& TableSnapshot::json() const {
  std::call_once(joined_, [this] {
    json_.reserve(json_size_);
    json_ += kTableJsonPrefix;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (i > 0) json_ += ',';
      json_ += entries_[i]->json_member;
    }
    json_ += kTableJsonSuffix;
  });
  return json_;
}

TaskTable TableSnapshot::table() const {
  TaskTable table;
  for (const auto& entry : entries_) table.emplace(entry->id, entry->task);
  return table;
}

}  // namespace velmar
