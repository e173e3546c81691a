/*
 * Runs the registry actor: each update message changes the task store, and after each one the
 * whole table goes out through the broker as an immutable snapshot. start wires the actor's
 * address before subscribing it, and apply copies entries rather than editing ones that snapshots
 * may share.
 */
#include "registry/registry.h"

namespace velmar {

std::shared_ptr<VelmarState> VelmarState::start(const std::shared_ptr<Runtime>& runtime,
                                                std::shared_ptr<Broker> broker) {
  auto state = std::make_shared<VelmarState>(std::move(broker));
  // The address has to exist before subscribe, which hands it to the broker.
  state->address_ = Address<VelmarUpdateMessage>(RuntimeHandle(runtime), state);
  state->broker_->subscribe(state->address_);
  return state;
}

void VelmarState::apply(const VelmarUpdateMessage& message) {
  using M = VelmarUpdateMessage;
  if (const auto* fresh = std::get_if<M::New>(&message.value)) {
    tasks_.put(std::make_shared<const TaskEntry>(
        fresh->id, VelmarTask{TaskStatus::NEW, fresh->video_url, fresh->title, fresh->thumbnail, std::nullopt,
                              std::nullopt}));
    return;
  }
  if (const auto* removed = std::get_if<M::Remove>(&message.value)) {
    tasks_.erase(removed->id);
    return;
  }
  const std::string* id = task_id(message);
  // Refresh has no id, so it changes nothing here, yet receive still broadcasts a snapshot after
  // it.
  if (!id) return;
  const TaskEntry* before = tasks_.find(*id);
  // An unknown id changes nothing, though a broadcast still follows.
  if (!before) return;
  // Entries are shared with snapshots already sent: change a copy.
  VelmarTask task = before->task;
  update_task(task, message);
  tasks_.put(std::make_shared<const TaskEntry>(*before, std::move(task)));
}

void VelmarState::receive(VelmarUpdateMessage message) {
  apply(message);
  broker_->issue(UpdateMessage{tasks_.snapshot()});
}

void VelmarState::receive_all(std::vector<VelmarUpdateMessage> messages) {
  std::vector<UpdateMessage> broadcasts;
  broadcasts.reserve(messages.size());
  for (const auto& message : messages) {
    apply(message);
    broadcasts.push_back(UpdateMessage{tasks_.snapshot()});
  }
  broker_->issue_all(std::move(broadcasts));
}

}  // namespace velmar
