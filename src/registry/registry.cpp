#include "registry/registry.h"

namespace velmar {

std::shared_ptr<VelmarState> VelmarState::start(const std::shared_ptr<Runtime>& runtime,
                                                std::shared_ptr<Broker> broker) {
  auto state = std::make_shared<VelmarState>(std::move(broker));
  state->address_ = Address<VelmarUpdateMessage>(RuntimeHandle(runtime), state);
  state->broker_->subscribe(state->address_);
  return state;
}

void VelmarState::receive(VelmarUpdateMessage message) {
  apply_update(tasks_, message);
  auto snapshot = std::make_shared<const TaskTable>(tasks_);
  auto json = std::make_shared<const std::string>(to_json(*snapshot));
  broker_->issue(UpdateMessage{std::move(snapshot), std::move(json)});
}

}  // namespace velmar
