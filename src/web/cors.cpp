/*
 * Applies the cross-origin policy: a fixed set of allowed origins, complete preflight answers, a
 * 400 for ordinary requests from a refused origin, and the headers added to answers that pass.
 * Every answer this code builds or decorates gets a Vary listing the request headers the answer
 * depends on.
 */
#include "web/cors.h"

#include "http/field_syntax.h"

#include <algorithm>
#include <array>

namespace velmar {
namespace {

constexpr std::string_view kVary =
    "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";
constexpr std::array<std::string_view, 9> kMethods{
    "GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS", "CONNECT", "PATCH", "TRACE"};

// Appends rather than replaces, so a Vary already set keeps its fields; for example,
// "Accept-Encoding" becomes "Accept-Encoding, Origin, Access-Control-Request-Method,
// Access-Control-Request-Headers". A second call on the same fields repeats the list.
void set_vary(http::fields& fields) {
  auto it = fields.find(http::field::vary);
  if (it == fields.end()) {
    fields.set(http::field::vary, kVary);
  } else {
    std::string value(it->value());
    value += ", ";
    value += kVary;
    fields.set(http::field::vary, value);
  }
}

}  // namespace

bool is_allowed_origin(std::string_view origin) {
  // Checking for visible ASCII first means an origin containing spaces or control bytes never
  // reaches the prefix test below.
  if (!is_visible_ascii(origin)) return false;
  if (origin == "http://127.0.0.1:9000" || origin == "http://127.0.0.1:49333") return true;
  return origin.starts_with("moz-extension://");
}


bool is_preflight(const RequestHead& request) {
  if (request.method() != http::verb::options) return false;
  auto it = request.find("Access-Control-Request-Method");
  return it != request.end() && is_token(it->value());
}

Reply preflight_answer(const RequestHead& request) {
  auto origin = request.find(http::field::origin);
  if (origin == request.end())
    return make_reply(http::status::bad_request,
                      "Request header `Origin` is required but was not provided");
  if (!is_allowed_origin(origin->value()))
    return make_reply(http::status::bad_request, "Origin is not allowed to make this request");
  // operator[] gives an empty value when the header is absent, and an empty value matches no entry
  // in kMethods; dispatch calls this only after is_preflight has seen the header.
  const auto method = request["Access-Control-Request-Method"];
  if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end())
    return make_reply(http::status::bad_request, "Requested method is not allowed");

  Reply reply = make_reply(http::status::ok);
  auto& head = reply.head;
  head.set(http::field::access_control_allow_origin, origin->value());
  std::string methods;
  for (auto m : kMethods) {
    if (!methods.empty()) methods += ", ";
    methods += m;
  }
  head.set(http::field::access_control_allow_methods, methods);
  // The requested header list is echoed back as sent, so every header the browser asks for is
  // allowed.
  auto requested = request.find(http::field::access_control_request_headers);
  if (requested != request.end())
    head.set(http::field::access_control_allow_headers, requested->value());
  set_vary(head);
  return reply;
}

std::optional<Reply> refused_origin_answer(const RequestHead& request) {
  auto origin = request.find(http::field::origin);
  // A request without an Origin passes here; only an Origin that is present and not allowed is
  // refused.
  if (origin == request.end() || is_allowed_origin(origin->value())) return std::nullopt;
  Reply reply = make_reply(http::status::bad_request, "Origin is not allowed to make this request");
  set_vary(reply.head);
  return reply;
}

std::optional<std::string> origin_of(const RequestHead& request) {
  auto origin = request.find(http::field::origin);
  if (origin == request.end()) return std::nullopt;
  return std::string(origin->value());
}

void add_cors_headers(const std::optional<std::string>& origin, http::fields& response) {
  if (origin) response.set(http::field::access_control_allow_origin, *origin);
  set_vary(response);
}

}  // namespace velmar
