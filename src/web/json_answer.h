#pragma once
// JSON in and out for the job API: answers with a JSON body, errors as
// `{"error": …}`, and routes that read a JSON body before they answer.
#include "http/service.h"

#include <functional>
#include <string>
#include <string_view>

namespace velmar {

/// A JSON answer.
Reply json_reply(http::status status, std::string body);

/// `{"error": message}` with `status`.
Reply json_error(http::status status, std::string_view message);

/// Reads a JSON body (any `json` or `+json` media type, at most 2 MiB after
/// decoding), then answers from it; other bodies are refused with a JSON error.
Decision with_json_body(const RequestHead& request, std::function<Answer(std::string body)> answer);

}  // namespace velmar
