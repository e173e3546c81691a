#include "web/live/table_pacer.h"

namespace velmar {

TablePacer::Frame TablePacer::take() {
  // A page may answer before the write has finished on our side; the write
  // still comes first, one at a time.
  if (writing_ || unacknowledged_ || !waiting_) return nullptr;
  writing_ = true;
  unacknowledged_ = true;
  return std::move(waiting_);
}

}  // namespace velmar
