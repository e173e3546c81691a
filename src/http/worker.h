#pragma once
// A server worker: one thread, one runtime, one service, and the
// connections it serves.
#include "http/connection_settings.h"
#include "http/service.h"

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

/// Everything here is touched on the worker's thread only.
class Worker {
 public:
  explicit Worker(std::unique_ptr<Service> service, ConnectionSettings settings = {})
      : service_(std::move(service)), settings_(settings) {}

  Service& service() { return *service_; }
  const ConnectionSettings& connection_settings() const { return settings_; }
  bool stopping() const { return stopping_; }

  /// Remembers a connection so that a stop reaches it.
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

  /// Asks every connection to stop.
  void stop_connections(bool graceful) {
    stopping_ = true;
    for (auto& weak : connections_)
      if (auto c = weak.lock()) c->stop(graceful);
    if (!graceful) connections_.clear();
  }

 private:
  std::unique_ptr<Service> service_;
  ConnectionSettings settings_;
  std::vector<std::weak_ptr<Connection>> connections_;
  bool stopping_ = false;
};

}  // namespace velmar
