#pragma once
// System-wide publish/subscribe by message type. The broker runs on one
// runtime, so subscriptions and issues are handled in the order queued: a
// subscriber that subscribes and then issues sees the answer to its own issue.
#include "actor/address.h"

#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace velmar {

class Broker : public std::enable_shared_from_this<Broker> {
 public:
  explicit Broker(RuntimeHandle runtime) : runtime_(std::move(runtime)) {}

  /// Subscribes `subscriber` to every later M: at once on the broker's own
  /// runtime, otherwise queued there behind what was queued before.
  template <class M>
  void subscribe(Address<M> subscriber) {
    Entry entry{[subscriber = std::move(subscriber)](const void* message, bool several) {
      if (!subscriber.alive()) return false;
      if (several) subscriber.send_all(*static_cast<const std::vector<M>*>(message));
      else subscriber.send(*static_cast<const M*>(message));
      return true;
    }};
    if (runtime_.running_here()) return add(std::type_index(typeid(M)), std::move(entry));
    runtime_.post([self = weak_from_this(), entry = std::move(entry)]() mutable {
      if (auto broker = self.lock()) broker->add(std::type_index(typeid(M)), std::move(entry));
    });
  }

  /// Queues `message` for every current subscriber of M; each gets its own copy.
  /// Issued from the broker's own runtime (the registry does), it is delivered
  /// at once: every subscription queued before the message that caused it has
  /// been handled already, and broadcasts never pile up behind a burst of updates.
  template <class M>
  void issue(M message) {
    if (runtime_.running_here()) return deliver(std::type_index(typeid(M)), &message, false);
    runtime_.post([self = weak_from_this(), message = std::move(message)] {
      if (auto broker = self.lock()) broker->deliver(std::type_index(typeid(M)), &message, false);
    });
  }

  /// Issues each of `messages` in order, as as many issue() calls would; a
  /// subscriber gets all of them in one delivery (its receive_all).
  template <class M>
  void issue_all(std::vector<M> messages) {
    if (messages.empty()) return;
    if (runtime_.running_here()) return deliver(std::type_index(typeid(M)), &messages, true);
    runtime_.post([self = weak_from_this(), messages = std::move(messages)] {
      if (auto broker = self.lock()) broker->deliver(std::type_index(typeid(M)), &messages, true);
    });
  }

 private:
  struct Entry {
    // `message` is an M, or a std::vector<M> when `several`; false: the subscriber is gone.
    std::function<bool(const void* message, bool several)> deliver;
  };

  void add(std::type_index type, Entry entry) { topics_[type].push_back(std::move(entry)); }

  void deliver(std::type_index type, const void* message, bool several) {
    auto it = topics_.find(type);
    if (it == topics_.end()) return;
    std::erase_if(it->second, [message, several](const Entry& e) { return !e.deliver(message, several); });
  }

  RuntimeHandle runtime_;
  std::unordered_map<std::type_index, std::vector<Entry>> topics_;  // touched on runtime_ only
};

}  // namespace velmar
