#pragma once
// Strict reader for the JSON request bodies: bytes in, record or exact error out.
#include <string>
#include <string_view>
#include <variant>

#include "downloader/download_request.h"
#include "web/lossless_cut_args.h"

namespace velmar {

/// Why a body could not be read: "<description> at line L column C" (no prefix).
struct JsonReadError {
  std::string message;

  friend bool operator==(const JsonReadError&, const JsonReadError&) = default;
};

/// Reads a DownloadRequest from an object or a two-element array.
std::variant<DownloadRequest, JsonReadError> read_download_request(std::string_view body);

/// Reads a LosslessCutArgs from an object or a one-element array.
std::variant<LosslessCutArgs, JsonReadError> read_lossless_cut_args(std::string_view body);

}  // namespace velmar
