#pragma once
// What every server worker shares: the registry and the broker.
#include "main/actor.h"
#include "main/broker.h"
#include "main/task.h"

#include <memory>

namespace velmar {

/// Shared, read-only application data: one copy for all workers.
struct AppData {
  Address<VelmarUpdateMessage> registry;
  std::shared_ptr<Broker> broker;
};

}  // namespace velmar
