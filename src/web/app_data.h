#pragma once
// What every server worker shares: the registry, the broker and the jobs.
#include "actor/address.h"
#include "actor/broker.h"
#include "downloader/job_control.h"
#include "downloader/probe_service.h"
#include "registry/update_message.h"

#include <memory>

namespace velmar {

/// Shared, read-only application data: one copy for all workers.
struct AppData {
  Address<VelmarUpdateMessage> registry;
  std::shared_ptr<Broker> broker;
  /// Every job, whichever route started it.
  std::shared_ptr<JobControl> jobs;
  /// Looks inside links for the page's options.
  std::shared_ptr<ProbeService> prober;
};

}  // namespace velmar
