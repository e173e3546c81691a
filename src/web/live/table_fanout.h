#pragma once
// One per server worker: the broker delivers each table to it once, and it
// hands the table on to every page session of its worker, on the worker's
// own thread. Fifty pages on two workers then cost the backend two
// deliveries per table, not fifty.
#include "actor/address.h"
#include "actor/broker.h"
#include "registry/registry.h"

#include <memory>
#include <vector>

namespace velmar {

class TableFanout : public Receiver<UpdateMessage>, public std::enable_shared_from_this<TableFanout> {
 public:
  /// Subscribes a new fan-out for the worker whose runtime is `worker`.
  static std::shared_ptr<TableFanout> start(const std::shared_ptr<Broker>& broker, RuntimeHandle worker);

  /// On the worker's thread: `session` receives every table delivered from
  /// now on, until it is gone.
  void add(std::weak_ptr<Receiver<UpdateMessage>> session);

  /// On the worker's thread, from the broker.
  void receive(UpdateMessage message) override;
  /// Tables that came together go on together: a session queues them all
  /// before it writes, so it starts with the newest it may keep.
  void receive_all(std::vector<UpdateMessage> messages) override;

  /// Sessions still registered.
  std::size_t sessions() const { return sessions_.size(); }

 private:
  std::vector<std::weak_ptr<Receiver<UpdateMessage>>> sessions_;
};

}  // namespace velmar
