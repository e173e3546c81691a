#include "web/live/table_frame_queue.h"

namespace velmar {

void TableFrameQueue::push(Frame frame, bool front_in_flight) {
  const std::size_t size = frame->json_size();
  if (bytes_ + size > bound_) {
    // Every frame is the whole table, so the waiting ones are worth nothing
    // once a newer one exists; only the one handed to the socket must stay.
    const std::size_t keep = front_in_flight && !frames_.empty() ? 1 : 0;
    while (frames_.size() > keep) {
      bytes_ -= frames_.back()->json_size();
      frames_.pop_back();
    }
  }
  bytes_ += size;
  frames_.push_back(std::move(frame));
}

void TableFrameQueue::pop_front() {
  bytes_ -= frames_.front()->json_size();
  frames_.pop_front();
}

void TableFrameQueue::clear() {
  frames_.clear();
  bytes_ = 0;
}

}  // namespace velmar
