#pragma once
// The task registry actor: the only owner of the task table.
#include "actor/address.h"
#include "actor/broker.h"
#include "registry/task.h"

#include <memory>

namespace velmar {

/// Applies every VelmarUpdateMessage and broadcasts the whole table after each.
class VelmarState : public Receiver<VelmarUpdateMessage>,
                    public std::enable_shared_from_this<VelmarState> {
 public:
  /// Creates the registry on `runtime` (the caller's thread must be the
  /// runtime's) and queues its subscription to Refresh on the broker.
  static std::shared_ptr<VelmarState> start(const std::shared_ptr<Runtime>& runtime,
                                            std::shared_ptr<Broker> broker);

  explicit VelmarState(std::shared_ptr<Broker> broker) : broker_(std::move(broker)) {}

  Address<VelmarUpdateMessage> address() const { return address_; }

  void receive(VelmarUpdateMessage message) override;

 private:
  std::shared_ptr<Broker> broker_;
  Address<VelmarUpdateMessage> address_;
  TaskTable tasks_;
};

}  // namespace velmar
