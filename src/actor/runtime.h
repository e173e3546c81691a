#pragma once
// A runtime per thread: one io_context run by exactly one thread, and weak
// handles through which other threads post work to it.
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <string_view>
#include <utility>

namespace velmar {

/// One io_context, run by exactly one thread; handlers on it never run
/// concurrently, and work posted to it runs in the order it was posted.
class Runtime {
 public:
  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& context() { return context_; }

  /// Runs handlers until the context stops. A handler that throws does not
  /// end the thread or the program: the error is reported on standard error
  /// with `what_runs` ("the backend", "a server worker") and the loop goes on.
  void run(std::string_view what_runs);

 private:
  // Not the single-thread concurrency hint: with it, a post made by a running
  // handler waits in a thread-private queue until the handler returns, and
  // posts made meanwhile by other threads overtake it.
  boost::asio::io_context context_;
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

}  // namespace velmar
