/*
 * Decides whether a Content-Type header value names JSON and builds the error texts for body
 * problems. is_json_content_type consumes the value from the front: the type token, a slash, the
 * subtype token, then any number of ;name=value parameters, using take_token and the helpers
 * below. The size texts embed kJsonBodyLimit so they always match the limit.
 */
#include "web/json/json_body.h"

#include "http/field_syntax.h"

#include <boost/algorithm/string/predicate.hpp>

namespace velmar {
namespace {

bool is_ows(char c) { return c == ' ' || c == '\t'; }

void skip_ows(std::string_view& s) {
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
}

// A quoted-string: visible ASCII, space and tab, with backslash escapes.
bool take_quoted(std::string_view& s) {
  // Consumes up to and including the closing quote; a backslash skips the byte after it. When
  // there is no closing quote or a backslash is the last byte, it returns false and leaves s
  // untouched.
  if (s.empty() || s.front() != '"') return false;
  for (std::size_t k = 1; k < s.size(); ++k) {
    if (s[k] == '"') {
      s.remove_prefix(k + 1);
      return true;
    }
    if (s[k] == '\\' && ++k == s.size()) return false;
  }
  return false;
}
}  // namespace

bool is_json_content_type(std::string_view value) {
  // A header value that is not visible ASCII cannot be read as text at all.
  if (!is_visible_ascii(value)) return false;
  value = trim_ows(value);

  // The type token is only checked for syntax. The answer rests on the subtype alone, so text/json
  // passes as well as application/json.
  if (take_token(value).empty()) return false;
  if (value.empty() || value.front() != '/') return false;
  value.remove_prefix(1);
  const std::string_view subtype = take_token(value);
  if (subtype.empty()) return false;

  for (;;) {
    skip_ows(value);
    if (value.empty()) break;
    if (value.front() != ';') return false;
    value.remove_prefix(1);
    skip_ows(value);
    if (take_token(value).empty()) return false;
    if (value.empty() || value.front() != '=') return false;
    value.remove_prefix(1);
    // A parameter value is either a token or a quoted string, e.g. charset=utf-8 or
    // charset="utf-8".
    if (!value.empty() && value.front() == '"') {
      if (!take_quoted(value)) return false;
    } else if (take_token(value).empty()) {
      return false;
    }
  }
  // Compared case-insensitively. For example application/vnd.api+json; charset=utf-8 passes
  // through the +json suffix.
  return boost::algorithm::iequals(subtype, "json") || boost::algorithm::iends_with(subtype, "+json");
}

std::string content_type_error_text() { return "Content type error"; }

std::string declared_too_large_text(std::uint64_t declared) {
  return "JSON payload (" + std::to_string(declared) + " bytes) is larger than allowed (limit: " +
         std::to_string(kJsonBodyLimit) + " bytes).";
}

std::string overflow_text() {
  return "JSON payload has exceeded limit (" + std::to_string(kJsonBodyLimit) + " bytes).";
}

std::string deserialize_error_text(const JsonReadError& error) {
  return "Json deserialize error: " + error.message;
}

std::string payload_error_text(std::string_view stream_error) {
  return "Error that occur during reading payload: " + std::string(stream_error);
}

}  // namespace velmar
