/*
 * Builds JSON replies and gates routes on a JSON request body. with_json_body checks Content-Type
 * before anything is read and refuses a missing or non-JSON type with 415. Otherwise it returns a
 * ReadBody decision carrying the Content-Encoding decoding (identity when absent), the size limit,
 * the route's callback and a mapper from body failures to JSON errors.
 */
#include "web/json_answer.h"

#include "web/json_body.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

namespace velmar {

Reply json_reply(http::status status, std::string body) {
  return make_reply(status, std::move(body), "application/json");
}

Reply json_error(http::status status, std::string_view message) {
  boost::json::object error;
  // The message goes through boost::json and is serialized, so quotes or backslashes in it still
  // give valid JSON.
  error["error"] = message;
  return json_reply(status, boost::json::serialize(error));
}

Decision with_json_body(const RequestHead& request, std::function<Answer(std::string body)> answer) {
  auto content_type = request.find(http::field::content_type);
  if (content_type == request.end() || !is_json_content_type(content_type->value()))
    return AnswerUnread{
        json_error(http::status::unsupported_media_type, "The body must be JSON (Content-Type: application/json).")};
  auto encoding = request.find(http::field::content_encoding);
  return ReadBody{
      encoding == request.end() ? ContentEncoding::identity : parse_content_encoding(encoding->value()),
      kJsonBodyLimit, std::move(answer), [](const BodyError& error) {
        switch (error.kind) {
          case BodyError::Kind::declared_too_large:
          case BodyError::Kind::too_large:
            return json_error(http::status::payload_too_large, "The body is larger than 2 MiB.");
          case BodyError::Kind::corrupt:
          case BodyError::Kind::broken:
            // Corrupt or broken bodies fall through to a 400 that carries the reader's own text.
            break;
        }
        return json_error(http::status::bad_request, "The body could not be read: " + error.text);
      }};
}

}  // namespace velmar
