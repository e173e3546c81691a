#pragma once
// Rules around a JSON request body: accepted content types, size limit, error texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "web/json/json_reader.h"

namespace velmar {

/// Largest body accepted, counted after any content encoding is undone.
inline constexpr std::size_t kJsonBodyLimit = 2'097'152;

/// True for a well-formed media type whose subtype is `json` or ends in `+json`.
bool is_json_content_type(std::string_view content_type_header_value);

/// "Content type error".
std::string content_type_error_text();

/// Answer to a declared Content-Length over the limit.
std::string declared_too_large_text(std::uint64_t declared);

/// Answer to a body that grows past the limit while it is read.
std::string overflow_text();

/// "Json deserialize error: " + the reader's message.
std::string deserialize_error_text(const JsonReadError& error);

/// "Error that occur during reading payload: " + the stream's error.
std::string payload_error_text(std::string_view stream_error);

}  // namespace velmar
