#pragma once
// Carries the server's control handle from the backend thread to main, once.
// The receiver learns that start-up failed when every sender is gone.
#include "http/server.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velmar {

namespace detail {
struct StartupChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<ServerHandle> handle;
  int senders = 1;
  bool receiver_alive = true;
};
}  // namespace detail

class StartupSender {
 public:
  explicit StartupSender(std::shared_ptr<detail::StartupChannelState> state) : state_(std::move(state)) {}
  StartupSender(StartupSender&&) noexcept = default;
  StartupSender& operator=(StartupSender&&) = delete;
  StartupSender(const StartupSender&) = delete;
  ~StartupSender() { release(); }

  /// False when the receiver is gone.
  bool send(ServerHandle handle) {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->handle = std::move(handle);
    state_->changed.notify_all();
    return true;
  }

  /// Gives up the sending end; the channel closes when no sender is left.
  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->changed.notify_all();
    state_.reset();
  }

 private:
  std::shared_ptr<detail::StartupChannelState> state_;
};

class StartupReceiver {
 public:
  explicit StartupReceiver(std::shared_ptr<detail::StartupChannelState> state) : state_(std::move(state)) {}
  StartupReceiver(StartupReceiver&&) noexcept = default;
  ~StartupReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
  }

  /// Blocks until the handle arrives, or returns nothing once the channel closed.
  std::optional<ServerHandle> receive() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->handle || state_->senders == 0; });
    return std::exchange(state_->handle, std::nullopt);
  }

 private:
  std::shared_ptr<detail::StartupChannelState> state_;
};

inline std::pair<StartupSender, StartupReceiver> make_startup_channel() {
  auto state = std::make_shared<detail::StartupChannelState>();
  return {StartupSender(state), StartupReceiver(state)};
}

}  // namespace velmar
