#pragma once
// A server worker: one thread, one runtime, one application, and the
// connections it serves.
#include "actor/actor.h"
#include "web/app.h"

#include <memory>
#include <vector>

namespace velmar {

/// Something a worker can ask to close when the server stops.
class Connection {
 public:
  virtual ~Connection() = default;
  /// Graceful: finish the request in progress, then close. Otherwise close now.
  virtual void stop(bool graceful) = 0;
};

class Worker {
 public:
  Worker(std::shared_ptr<Runtime> runtime, std::unique_ptr<Application> app)
      : runtime_(std::move(runtime)), app_(std::move(app)) {}

  Runtime& runtime() { return *runtime_; }
  const Application& app() const { return *app_; }
  bool stopping() const { return stopping_; }

  /// Remembers a connection so that a stop reaches it; on the worker thread.
  void track(std::weak_ptr<Connection> connection) {
    std::erase_if(connections_, [](const auto& c) { return c.expired(); });
    connections_.push_back(std::move(connection));
  }

  /// True while any tracked connection is still open.
  bool has_connections() const {
    for (const auto& c : connections_)
      if (!c.expired()) return true;
    return false;
  }

  /// Asks every connection to stop; on the worker thread.
  void stop_connections(bool graceful) {
    stopping_ = true;
    for (auto& weak : connections_)
      if (auto c = weak.lock()) c->stop(graceful);
    if (!graceful) connections_.clear();
  }

 private:
  std::shared_ptr<Runtime> runtime_;
  std::unique_ptr<Application> app_;
  std::vector<std::weak_ptr<Connection>> connections_;
  bool stopping_ = false;
};

}  // namespace velmar
