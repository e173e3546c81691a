#pragma once
// The desktop notification shown when a download has finished.
#include <string_view>

namespace velmar {

/// Tells the user that a download is done; in front of the desktop so that
/// tests can replace it.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void notify_completed(std::string_view url) = 0;
};

/// Sends "Task completed!" / "<url> has been downloaded." to the session bus's
/// notification server, on a connection of its own; every failure is dropped.
/// Blocks until the server answers, at most about 25 seconds.
void notify_completed(std::string_view url);

/// The Notifier that calls notify_completed.
class DesktopNotifier final : public Notifier {
 public:
  void notify_completed(std::string_view url) override { velmar::notify_completed(url); }
};

}  // namespace velmar
