#pragma once
// The whole frames (task tables, job lists) waiting to be sent to one page,
// bounded by their size: a page that keeps up gets every frame in order; one
// that falls behind by more than the bound gets the newest frame next instead
// of a backlog.
#include "registry/table_snapshot.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

namespace velmar {

inline std::size_t frame_bytes(const TableSnapshot& frame) { return frame.json_size(); }
inline std::size_t frame_bytes(const std::string& frame) { return frame.size(); }

template <typename Whole>
class WholeFrameQueue {
 public:
  using Frame = std::shared_ptr<const Whole>;

  /// 1 MiB: a burst of small tables (a single video's, some hundred bytes
  /// each) fits whole, so a page that reads at once misses none of them; a
  /// big table (a playlist's, tens of KB) is replaced after a few waiting
  /// ones, so a page that lags is never more than about 1 MiB of writes
  /// behind, and one that stops reading pins at most that much.
  static constexpr std::size_t kDefaultBound = 1024 * 1024;

  explicit WholeFrameQueue(std::size_t byte_bound = kDefaultBound) : bound_(byte_bound) {}

  /// Queues the newest frame. While the frames not yet sent stay within the
  /// bound, every one is kept; past it, the waiting ones give way to the
  /// newest (the one being written, if `front_in_flight`, stays).
  void push(Frame frame, bool front_in_flight) {
    const std::size_t size = frame_bytes(*frame);
    if (bytes_ + size > bound_) {
      // Every frame is whole, so the waiting ones are worth nothing once a
      // newer one exists; only the one handed to the socket must stay.
      const std::size_t keep = front_in_flight && !frames_.empty() ? 1 : 0;
      while (frames_.size() > keep) {
        bytes_ -= frame_bytes(*frames_.back());
        frames_.pop_back();
      }
    }
    bytes_ += size;
    frames_.push_back(std::move(frame));
  }

  const Frame& front() const { return frames_.front(); }
  void pop_front() {
    bytes_ -= frame_bytes(*frames_.front());
    frames_.pop_front();
  }
  void clear() {
    frames_.clear();
    bytes_ = 0;
  }
  bool empty() const { return frames_.empty(); }
  std::size_t size() const { return frames_.size(); }
  /// Bytes in the queue, the frame being written included.
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bound_;
  std::deque<Frame> frames_;
  std::size_t bytes_ = 0;
};

using TableFrameQueue = WholeFrameQueue<TableSnapshot>;

}  // namespace velmar
