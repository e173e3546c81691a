#pragma once
// The body of a POST to /lossless-cut.
#include <string>

namespace velmar {

/// The file to open in the cutter, relative to the output folder.
struct LosslessCutArgs {
  std::string file;

  friend bool operator==(const LosslessCutArgs&, const LosslessCutArgs&) = default;
};

}  // namespace velmar
