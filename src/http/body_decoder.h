#pragma once
// Undoes a request body's Content-Encoding as the bytes arrive, refusing to
// produce more than a limit.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace velmar {

enum class ContentEncoding { identity, gzip, deflate, br, zstd };

/// The whole header value, trimmed, case-insensitive; anything else is identity.
ContentEncoding parse_content_encoding(std::string_view header_value);

class BodyDecoder {
 public:
  enum class Status { ok, overflow, corrupt };

  BodyDecoder(ContentEncoding encoding, std::size_t limit);
  ~BodyDecoder();
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;

  /// Decodes `input` onto `out`. Stops at once with overflow when `out` would
  /// grow past the limit, so a small bomb is never inflated in full.
  Status feed(std::string_view input, std::string& out);

  /// Called at the end of the body: a truncated stream is corrupt.
  Status finish();

  /// A short description of the last corrupt status.
  const std::string& error() const { return error_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  ContentEncoding encoding_;
  std::size_t limit_;
  std::string error_;
};

}  // namespace velmar
