/*
 * Spells each task status as its enumerator name for JSON; a value outside the enumeration comes
 * out as "NEW".
 */
#include "registry/task.h"

namespace velmar {

std::string_view to_string(TaskStatus status) {
  switch (status) {
    case TaskStatus::NEW: return "NEW";
    case TaskStatus::EXTRACTING: return "EXTRACTING";
    case TaskStatus::DOWNLOADING: return "DOWNLOADING";
    case TaskStatus::POST_PROCESSING: return "POST_PROCESSING";
    case TaskStatus::FAILED: return "FAILED";
    case TaskStatus::COMPLETE: return "COMPLETE";
  }
  return "NEW";
}

}  // namespace velmar
