#pragma once
// What every server worker shares: the registry and the broker.
#include "actor/address.h"
#include "actor/broker.h"
#include "registry/update_message.h"

#include <memory>

namespace velmar {

/// Shared, read-only application data: one copy for all workers.
struct AppData {
  Address<VelmarUpdateMessage> registry;
  std::shared_ptr<Broker> broker;
};

}  // namespace velmar
