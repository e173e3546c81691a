/*
 * Parses a Content-Type value by the token and parameter grammar, decides whether it names a JSON
 * media type, and builds the fixed error texts for JSON bodies. The helpers consume from the front
 * of a string_view taken by reference, so each call advances the caller's cursor, and an empty
 * token means nothing matched.
 */
#include "web/json_body.h"

namespace velmar {
namespace {

// RFC 9110 token characters.
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_ows(char c) { return c == ' ' || c == '\t'; }

std::string_view take_token(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && is_tchar(s[n])) ++n;
  const std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

void skip_ows(std::string_view& s) {
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
}

// A quoted-string: visible ASCII, space and tab, with backslash escapes.
bool take_quoted(std::string_view& s) {
  if (s.empty() || s.front() != '"') return false;
  for (std::size_t k = 1; k < s.size(); ++k) {
    if (s[k] == '"') {
      s.remove_prefix(k + 1);
      return true;
    }
    // A backslash consumes the next character, so an escaped quote does not end the string, and a
    // lone trailing backslash fails.
    if (s[k] == '\\' && ++k == s.size()) return false;
  }
  return false;
}

bool ends_with_ignoring_case(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s = s.substr(s.size() - suffix.size());
  for (std::size_t k = 0; k < s.size(); ++k) {
    char c = s[k];
    // Only the header side is lowered, so the suffix must be passed in lower case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[k]) return false;
  }
  return true;
}

}  // namespace

bool is_json_content_type(std::string_view value) {
  // A header value that is not visible ASCII cannot be read as text at all.
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    // Tab is the only control byte allowed because it is optional whitespace; any byte above 0x7e
    // also fails.
    if (u != '\t' && (u < 0x20 || u > 0x7e)) return false;
  }
  skip_ows(value);
  while (!value.empty() && is_ows(value.back())) value.remove_suffix(1);

  // The type is only checked for being a token; the subtype alone decides, and only after every
  // parameter has been validated.
  if (take_token(value).empty()) return false;
  if (value.empty() || value.front() != '/') return false;
  value.remove_prefix(1);
  const std::string_view subtype = take_token(value);
  if (subtype.empty()) return false;

  for (;;) {
    skip_ows(value);
    if (value.empty()) break;
    // Anything after the subtype must be ;name=value parameters: "application/json; charset=utf-8"
    // passes, while "application/json x" fails.
    if (value.front() != ';') return false;
    value.remove_prefix(1);
    skip_ows(value);
    if (take_token(value).empty()) return false;
    if (value.empty() || value.front() != '=') return false;
    value.remove_prefix(1);
    if (!value.empty() && value.front() == '"') {
      if (!take_quoted(value)) return false;
    } else if (take_token(value).empty()) {
      return false;
    }
  }
  // A four-character subtype must be json in any case, and a longer one must end in +json. For
  // example, vnd.api+json passes, while xjson (five characters, no plus) fails.
  return subtype.size() == 4 ? ends_with_ignoring_case(subtype, "json")
                             : ends_with_ignoring_case(subtype, "+json");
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
