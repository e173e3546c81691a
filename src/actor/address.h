#pragma once
// Actors: addresses that any thread can send to, with fire-and-forget
// delivery that is dropped quietly once the actor or its runtime is gone.
#include "actor/runtime.h"

#include <memory>
#include <utility>
#include <vector>

namespace velmar {

/// What an actor implements for each message type it accepts.
template <class M>
class Receiver {
 public:
  virtual ~Receiver() = default;
  virtual void receive(M message) = 0;
  /// Messages sent together, in order: one at a time unless the actor has a
  /// cheaper way to take them all.
  virtual void receive_all(std::vector<M> messages) {
    for (auto& message : messages) receive(std::move(message));
  }
};

/// Where to send messages of type M. Copyable, usable from any thread.
/// Messages from one sender arrive in the order sent.
template <class M>
class Address {
 public:
  Address() = default;
  Address(RuntimeHandle runtime, std::weak_ptr<Receiver<M>> target)
      : runtime_(std::move(runtime)), target_(std::move(target)) {}

  /// Fire and forget; dropped quietly when the actor or its runtime is gone.
  void send(M message) const {
    runtime_.post([target = target_, message = std::move(message)]() mutable {
      if (auto actor = target.lock()) actor->receive(std::move(message));
    });
  }

  /// Several messages in one delivery, in order, after anything sent
  /// before; one hop to the actor's thread for all of them.
  void send_all(std::vector<M> messages) const {
    if (messages.empty()) return;
    runtime_.post([target = target_, messages = std::move(messages)]() mutable {
      if (auto actor = target.lock()) actor->receive_all(std::move(messages));
    });
  }

  /// False once the actor has been destroyed.
  bool alive() const { return !target_.expired() && runtime_.alive(); }

 private:
  RuntimeHandle runtime_;
  std::weak_ptr<Receiver<M>> target_;
};

}  // namespace velmar
