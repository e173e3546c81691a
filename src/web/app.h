#pragma once
// One worker's application: the shared data, the worker's own mounts and
// the endpoints behind the routes, built on the worker thread.
#include "actor/runtime.h"
#include "http/service.h"
#include "web/app_data.h"
#include "web/dispatcher.h"
#include "web/static_mount.h"
#include "web/live/table_fanout.h"

#include <memory>

namespace velmar {

class Application final : public Service {
 public:
  Application(std::shared_ptr<const AppData> data, RuntimeHandle worker);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  Decision decide(const RequestHead& request) override;
  void upgrade(TcpSocket stream, UpgradeRequest request, Worker& worker,
               ConnectionPermit permit) override;

 private:
  std::shared_ptr<const AppData> data_;
  RuntimeHandle worker_;
  StaticMount preview_;
  StaticMount static_files_;
  Endpoints endpoints_;
  std::shared_ptr<TableFanout> fanout_;
};

/// The factory that every worker of the real server uses.
ServiceFactory make_app_factory(std::shared_ptr<const AppData> data);

}  // namespace velmar
