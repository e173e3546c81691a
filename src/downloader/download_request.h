#pragma once
// The body of a POST to /download.
#include <optional>
#include <string>

namespace velmar {

/// What a client asks to download: the URL as sent, and an optional preset name.
struct DownloadRequest {
  std::string video_url;
  std::optional<std::string> preset;

  friend bool operator==(const DownloadRequest&, const DownloadRequest&) = default;
};

}  // namespace velmar
