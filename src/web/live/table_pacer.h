#pragma once
// The tables owed to a page that says when it has taken one in: one table
// at a time, and while the page is busy the newest waits in place of every
// one before it. A page that keeps up sees every table it has time for; one
// that never answers costs one table written and one waiting.
#include "registry/table_snapshot.h"

#include <memory>

namespace velmar {

class TablePacer {
 public:
  using Frame = std::shared_ptr<const TableSnapshot>;

  /// A new table; it replaces the one waiting, if any.
  void offer(Frame frame) { waiting_ = std::move(frame); }

  /// The page has taken in the table it was sent. More acknowledgements
  /// than tables sent change nothing.
  void acknowledge() { unacknowledged_ = false; }

  /// The table last taken has been written.
  void written() { writing_ = false; }

  /// The table to write now, or nullptr: one goes when nothing is being
  /// written, the page has acknowledged the one before, and one waits.
  Frame take();

  bool writing() const { return writing_; }
  const Frame& waiting() const { return waiting_; }

  /// Forgets what waits, as when the connection has failed.
  void clear() { waiting_.reset(); }

 private:
  Frame waiting_;
  bool writing_ = false;
  bool unacknowledged_ = false;
};

}  // namespace velmar
