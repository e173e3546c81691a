#pragma once
// One worker's application: the shared data plus the worker's own mounts,
// built on the worker thread by the application factory.
#include "actor/actor.h"
#include "web/app_data.h"
#include "web/static_mount.h"

#include <functional>
#include <memory>

namespace velmar {

class Application {
 public:
  Application(std::shared_ptr<const AppData> data, RuntimeHandle worker);

  const AppData& data() const { return *data_; }
  /// The runtime of the worker this application belongs to.
  const RuntimeHandle& worker() const { return worker_; }
  const StaticMount& preview() const { return preview_; }
  const StaticMount& static_files() const { return static_files_; }

 private:
  std::shared_ptr<const AppData> data_;
  RuntimeHandle worker_;
  StaticMount preview_;
  StaticMount static_files_;
};

/// Called once on every worker thread when the worker starts.
using AppFactory = std::function<std::unique_ptr<Application>(RuntimeHandle worker)>;

/// The factory that every worker of the real server uses.
AppFactory make_app_factory(std::shared_ptr<const AppData> data);

}  // namespace velmar
