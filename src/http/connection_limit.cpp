#include "http/connection_limit.h"

#include <algorithm>
#include <utility>

namespace velmar {
namespace {

// The window, the web view's helpers and pipes, running jobs and their
// pipes, the notifier's bus connections: generously more than they use.
constexpr std::size_t kReservedDescriptors = 128;
constexpr std::size_t kFewestConnections = 8;

}  // namespace

ConnectionPermit& ConnectionPermit::operator=(ConnectionPermit&& other) noexcept {
  if (this != &other) {
    if (limit_) limit_->release();
    limit_ = std::move(other.limit_);
  }
  return *this;
}

ConnectionPermit::~ConnectionPermit() {
  if (limit_) limit_->release();
}

std::optional<ConnectionPermit> ConnectionLimit::try_acquire() {
  std::size_t open = open_.load();
  while (open < cap_)
    if (open_.compare_exchange_weak(open, open + 1)) return ConnectionPermit(shared_from_this());
  return std::nullopt;
}

void ConnectionLimit::when_free(std::function<void()> resume) {
  {
    std::lock_guard lock(mutex_);
    // Checked under the lock that release() takes after counting down, so a
    // permit given back in between is never missed.
    if (open_.load() >= cap_) {
      waiter_ = std::move(resume);
      return;
    }
  }
  resume();
}

void ConnectionLimit::stop_waiting() {
  std::function<void()> waiter;
  std::lock_guard lock(mutex_);
  waiter = std::exchange(waiter_, nullptr);
}

void ConnectionLimit::release() {
  open_.fetch_sub(1);
  std::function<void()> waiter;
  {
    std::lock_guard lock(mutex_);
    waiter = std::exchange(waiter_, nullptr);
  }
  if (waiter) waiter();
}

std::size_t connection_cap(std::size_t descriptor_limit) {
  if (descriptor_limit <= kReservedDescriptors + 2 * kFewestConnections) return kFewestConnections;
  return (descriptor_limit - kReservedDescriptors) / 2;
}

}  // namespace velmar
