#pragma once
// The task registry actor: the only owner of the task table.
#include "actor/address.h"
#include "actor/broker.h"
#include "registry/table_snapshot.h"
#include "registry/task_store.h"
#include "registry/update_message.h"

#include <memory>
#include <vector>

namespace velmar {

/// The broadcast after every registry message: an immutable snapshot of the
/// whole table, whose JSON is written once for every receiver.
struct UpdateMessage {
  std::shared_ptr<const TableSnapshot> state;
};

/// Applies every VelmarUpdateMessage and broadcasts the whole table after each.
class VelmarState : public Receiver<VelmarUpdateMessage>,
                    public std::enable_shared_from_this<VelmarState> {
 public:
  /// Creates the registry on `runtime` (the caller's thread must be the
  /// runtime's) and subscribes it to Refresh on the broker.
  static std::shared_ptr<VelmarState> start(const std::shared_ptr<Runtime>& runtime,
                                            std::shared_ptr<Broker> broker);

  explicit VelmarState(std::shared_ptr<Broker> broker) : broker_(std::move(broker)) {}

  Address<VelmarUpdateMessage> address() const { return address_; }

  void receive(VelmarUpdateMessage message) override;
  /// Each message as receive() would take it; the broadcasts, one after
  /// each, travel on together.
  void receive_all(std::vector<VelmarUpdateMessage> messages) override;

 private:
  /// Applies the message to the entries; only a changed task is written anew.
  void apply(const VelmarUpdateMessage& message);

  std::shared_ptr<Broker> broker_;
  Address<VelmarUpdateMessage> address_;
  TaskStore tasks_;
};

}  // namespace velmar
