#pragma once
// A runtime with a thread of its own, and an actor that records what it
// receives, for tests of the actor layer and what is built on it.
#include "actor/address.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velmar::testing_support {

/// A runtime run by its own thread for the length of a test.
class RuntimeThread {
 public:
  RuntimeThread() : guard_(runtime_->context().get_executor()), thread_([this] { runtime_->context().run(); }) {}
  ~RuntimeThread() {
    guard_.reset();
    runtime_->context().stop();
    thread_.join();
  }
  const std::shared_ptr<Runtime>& runtime() const { return runtime_; }
  RuntimeHandle handle() const { return RuntimeHandle(runtime_); }

  /// Runs `fn` on the runtime and waits for it.
  template <class Fn>
  void run_sync(Fn fn) {
    std::promise<void> done;
    boost::asio::post(runtime_->context(), [&] { fn(); done.set_value(); });
    done.get_future().wait();
  }

 private:
  std::shared_ptr<Runtime> runtime_ = std::make_shared<Runtime>();
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

/// Records what it receives; tests wait on the count.
template <class M>
class Recorder : public Receiver<M> {
 public:
  void receive(M m) override {
    std::lock_guard lock(mutex_);
    got_.push_back(std::move(m));
    changed_.notify_all();
  }
  std::vector<M> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<M> got_;
};

}  // namespace velmar::testing_support
