#pragma once
// A cap on open connections, so that a flood of clients can never take the
// descriptors that the window, the web view and the download jobs need.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velmar {

class ConnectionLimit;

/// One open connection's share of the limit; given back when it goes.
class ConnectionPermit {
 public:
  ConnectionPermit() = default;
  explicit ConnectionPermit(std::shared_ptr<ConnectionLimit> limit) : limit_(std::move(limit)) {}
  ConnectionPermit(ConnectionPermit&&) noexcept = default;
  ConnectionPermit& operator=(ConnectionPermit&& other) noexcept;
  ConnectionPermit(const ConnectionPermit&) = delete;
  ConnectionPermit& operator=(const ConnectionPermit&) = delete;
  ~ConnectionPermit();

 private:
  std::shared_ptr<ConnectionLimit> limit_;
};

/// Thread-safe: permits are taken on the accept thread and given back on the
/// workers' threads.
class ConnectionLimit : public std::enable_shared_from_this<ConnectionLimit> {
 public:
  explicit ConnectionLimit(std::size_t cap) : cap_(cap) {}

  /// A permit, or nothing while `cap` connections are open.
  std::optional<ConnectionPermit> try_acquire();

  /// Calls `resume` once a permit can be had: at once if one is free, else
  /// when the next one is given back (on the thread that gives it back).
  /// One waiter at a time; a new one replaces the old.
  void when_free(std::function<void()> resume);

  /// Forgets the waiter, if any (the accept loop has ended).
  void stop_waiting();

  std::size_t open() const { return open_.load(); }
  std::size_t cap() const { return cap_; }

 private:
  friend class ConnectionPermit;
  void release();

  const std::size_t cap_;
  std::atomic<std::size_t> open_{0};
  std::mutex mutex_;
  std::function<void()> waiter_;  // guarded by mutex_
};

/// The cap for a process that may open `descriptor_limit` descriptors: each
/// connection may hold two (its socket and a file it sends), and a reserve
/// stays for everything else the program opens.
std::size_t connection_cap(std::size_t descriptor_limit);

}  // namespace velmar
