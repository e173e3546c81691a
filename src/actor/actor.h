#pragma once
// A small actor layer over Asio: a runtime per thread, addresses that any
// thread can send to, and fire-and-forget delivery that is dropped quietly
// once the actor or its runtime is gone.
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <utility>

namespace velmar {

/// One io_context, run by exactly one thread; handlers on it never run concurrently.
class Runtime {
 public:
  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& context() { return context_; }

 private:
  boost::asio::io_context context_{1};
};

/// Weak handle to another thread's runtime: posting through it never keeps the
/// runtime alive and never blocks.
class RuntimeHandle {
 public:
  RuntimeHandle() = default;
  explicit RuntimeHandle(const std::shared_ptr<Runtime>& runtime) : runtime_(runtime) {}

  /// Queues `fn` on the runtime; returns false (and drops `fn`) when it is gone.
  template <class Fn>
  bool post(Fn&& fn) const {
    auto runtime = runtime_.lock();
    if (!runtime) return false;
    boost::asio::post(runtime->context(), std::forward<Fn>(fn));
    return true;
  }

  bool alive() const { return !runtime_.expired(); }

  /// True on the thread that is running this runtime.
  bool running_here() const {
    auto runtime = runtime_.lock();
    return runtime && runtime->context().get_executor().running_in_this_thread();
  }

 private:
  std::weak_ptr<Runtime> runtime_;
};

/// What an actor implements for each message type it accepts.
template <class M>
class Receiver {
 public:
  virtual ~Receiver() = default;
  virtual void receive(M message) = 0;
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

  /// False once the actor has been destroyed.
  bool alive() const { return !target_.expired() && runtime_.alive(); }

 private:
  RuntimeHandle runtime_;
  std::weak_ptr<Receiver<M>> target_;
};

}  // namespace velmar
