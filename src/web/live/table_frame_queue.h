#pragma once
// The tables waiting to be sent to one page, bounded by their size: a page
// that keeps up gets every table in order; one that falls behind by more than
// the bound gets the newest table next instead of a backlog.
#include "registry/table_snapshot.h"

#include <cstddef>
#include <deque>
#include <memory>

namespace velmar {

class TableFrameQueue {
 public:
  using Frame = std::shared_ptr<const TableSnapshot>;

  /// 1 MiB: a burst of small tables (a single video's, some hundred bytes
  /// each) fits whole, so a page that reads at once misses none of them; a
  /// big table (a playlist's, tens of KB) is replaced after a few waiting
  /// ones, so a page that lags is never more than about 1 MiB of writes
  /// behind, and one that stops reading pins at most that much.
  static constexpr std::size_t kDefaultBound = 1024 * 1024;

  explicit TableFrameQueue(std::size_t byte_bound = kDefaultBound) : bound_(byte_bound) {}

  /// Queues the newest table. While the tables not yet sent stay within the
  /// bound, every one is kept; past it, the waiting ones give way to the
  /// newest (the one being written, if `front_in_flight`, stays).
  void push(Frame frame, bool front_in_flight);

  const Frame& front() const { return frames_.front(); }
  void pop_front();
  void clear();
  bool empty() const { return frames_.empty(); }
  std::size_t size() const { return frames_.size(); }
  /// Bytes of JSON in the queue, the one being written included.
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bound_;
  std::deque<Frame> frames_;
  std::size_t bytes_ = 0;
};

}  // namespace velmar
