#pragma once
// The HTTP server: an accept thread hands connections to worker threads, each
// with its own runtime and service; a control loop on the caller's runtime
// handles stop requests and signals.
#include "actor/runtime.h"
#include "http/connection_settings.h"
#include "http/service.h"

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <variant>

namespace velmar {

class ServerControl;

/// Control handle of one running server; copyable, usable from any thread.
class ServerHandle {
 public:
  explicit ServerHandle(std::shared_ptr<ServerControl> control) : control_(std::move(control)) {}

  /// Asks the server to stop (gracefully: let requests in progress finish
  /// within the grace period); the future is ready when the stop is complete.
  std::shared_future<void> stop(bool graceful) const;

 private:
  std::shared_ptr<ServerControl> control_;
};

struct ServerSettings {
  std::string address = "127.0.0.1";
  unsigned short port = 0;  // 0: any free port
  unsigned workers = 0;  // 0: one per core
  std::size_t max_connections = 0;  // 0: as many as the descriptor limit leaves room for
  std::chrono::seconds grace{30};
  ConnectionSettings connection;
};

class HttpServer {
 public:
  /// Opens the socket, binds it and listens; nothing is served yet.
  /// `control` is the runtime that runs the control loop.
  static std::variant<std::shared_ptr<HttpServer>, std::error_code> bind(
      ServiceFactory factory, const ServerSettings& settings, std::shared_ptr<Runtime> control);

  ServerHandle handle() const;

  /// The port actually bound (useful when the settings asked for port 0).
  unsigned short port() const;

  /// Starts the accept thread and the workers; `done` runs on the control
  /// runtime once the server has stopped (or could not start).
  void run(std::function<void(std::error_code)> done);

  explicit HttpServer(std::shared_ptr<ServerControl> control) : control_(std::move(control)) {}

 private:
  std::shared_ptr<ServerControl> control_;
};

}  // namespace velmar
