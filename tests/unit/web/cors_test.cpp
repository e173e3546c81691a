#include "web/cors.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

constexpr const char* kVary = "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";

// Builds an OPTIONS or other head for /download carrying just the given fields.
RequestHead head(http::verb method, std::initializer_list<std::pair<const char*, const char*>> fields) {
  RequestHead h;
  h.method(method);
  h.target("/download");
  for (const auto& [k, v] : fields) h.set(k, v);
  return h;
}

TEST(AllowedOrigin, Predicate) {
  const struct {
    std::string origin;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:49333", true},
      {"http://127.0.0.1:9000", true},
      {"moz-extension://", true},
      {"moz-extension://0b9d-uuid/anything at all", true},
      {"moz-extension://a\tb", true},
      {"http://localhost:49333", false},
      {"http://127.0.0.1:49333/", false},
      {"HTTP://127.0.0.1:49333", false},
      {"http://127.0.0.1:8080", false},
      {"MOZ-EXTENSION://x", false},
      {"chrome-extension://x", false},
      {"null", false},
      {"", false},
      {"moz-extension://\x7f", false},
      {"moz-extension://caf\xc3\xa9", false},
      {std::string("http://127.0.0.1:49333\0", 23), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_origin(c.origin), c.allowed) << c.origin;
}

// Any non-empty token passes, including lowercase and unknown methods. An empty value, one with a
// space, a missing header or a non-OPTIONS method does not.
TEST(Preflight, RecognisedOnlyWithAMethodToken) {
  EXPECT_TRUE(is_preflight(head(http::verb::options, {{"Access-Control-Request-Method", "POST"}})));
  EXPECT_TRUE(is_preflight(head(http::verb::options, {{"Access-Control-Request-Method", "post"}})));
  EXPECT_TRUE(is_preflight(head(http::verb::options, {{"Access-Control-Request-Method", "PROPFIND"}})));
  EXPECT_FALSE(is_preflight(head(http::verb::options, {{"Access-Control-Request-Method", ""}})));
  EXPECT_FALSE(is_preflight(head(http::verb::options, {{"Access-Control-Request-Method", "PO ST"}})));
  EXPECT_FALSE(is_preflight(head(http::verb::options, {})));
  EXPECT_FALSE(is_preflight(head(http::verb::post, {{"Access-Control-Request-Method", "POST"}})));
}

// The missing Origin is reported first even with a valid method. A refused origin is reported
// before the method check, so BREW there is never looked at. Lowercase "post" and PROPFIND fail
// even from allowed origins.
TEST(Preflight, ChecksRunInOrderWithExactBodies) {
  const struct {
    RequestHead request;
    const char* body;
  } failures[] = {
      {head(http::verb::options, {{"Access-Control-Request-Method", "PATCH"}}),
       "Request header `Origin` is required but was not provided"},
      {head(http::verb::options, {{"Origin", "http://localhost"}, {"Access-Control-Request-Method", "BREW"}}),
       "Origin is not allowed to make this request"},
      {head(http::verb::options, {{"Origin", "http://127.0.0.1:9000"}, {"Access-Control-Request-Method", "post"}}),
       "Requested method is not allowed"},
      {head(http::verb::options, {{"Origin", "moz-extension://x"}, {"Access-Control-Request-Method", "PROPFIND"}}),
       "Requested method is not allowed"},
  };
  for (const auto& f : failures) {
    const Reply reply = preflight_answer(f.request);
    EXPECT_EQ(reply.head.result(), http::status::bad_request);
    EXPECT_EQ(reply.head.body(), f.body);
    EXPECT_EQ(reply.head.count(http::field::content_type), 0u);
    EXPECT_EQ(reply.head.count(http::field::vary), 0u);
  }
}

TEST(Preflight, SuccessEchoesOriginAndRequestedHeaders) {
  // Exactly these nine uppercase methods pass, matching the echoed Access-Control-Allow-Methods
  // list.
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS", "CONNECT", "PATCH", "TRACE"}) {
    const Reply reply = preflight_answer(head(
        http::verb::options, {{"Origin", "http://127.0.0.1:9000"}, {"Access-Control-Request-Method", method},
                              {"Access-Control-Request-Headers", "Content-Type, X-Thing"}}));
    EXPECT_EQ(reply.head.result(), http::status::ok) << method;
    EXPECT_EQ(reply.head.body(), "");
    EXPECT_EQ(reply.head[http::field::access_control_allow_origin], "http://127.0.0.1:9000");
    EXPECT_EQ(reply.head[http::field::access_control_allow_methods],
              "GET, POST, PUT, DELETE, HEAD, OPTIONS, CONNECT, PATCH, TRACE");
    EXPECT_EQ(reply.head[http::field::access_control_allow_headers], "Content-Type, X-Thing");
    EXPECT_EQ(reply.head[http::field::vary], kVary);
    // Success never adds credentials or max-age headers.
    EXPECT_EQ(reply.head.count(http::field::access_control_allow_credentials), 0u);
    EXPECT_EQ(reply.head.count(http::field::access_control_max_age), 0u);
  }
  // With no Access-Control-Request-Headers in the request, no allow-headers field is sent.
  const Reply without_headers = preflight_answer(
      head(http::verb::options, {{"Origin", "http://127.0.0.1:49333"}, {"Access-Control-Request-Method", "POST"}}));
  EXPECT_EQ(without_headers.head.count(http::field::access_control_allow_headers), 0u);
}

TEST(OrdinaryRequest, RefusedOriginGets400WithVary) {
  auto refused = refused_origin_answer(head(http::verb::post, {{"Origin", "http://localhost:49333"}}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->head.result(), http::status::bad_request);
  EXPECT_EQ(refused->head.body(), "Origin is not allowed to make this request");
  EXPECT_EQ(refused->head[http::field::vary], kVary);
  EXPECT_EQ(refused->head.count(http::field::content_type), 0u);

  // With no Origin, or with an allowed Origin, there is no refusal to send.
  EXPECT_FALSE(refused_origin_answer(head(http::verb::post, {})));
  EXPECT_FALSE(refused_origin_answer(head(http::verb::post, {{"Origin", "moz-extension://q"}})));
}

TEST(OrdinaryRequest, PassingAnswersGetAllowOriginAndVary) {
  http::fields with_origin;
  add_cors_headers(origin_of(head(http::verb::post, {{"Origin", "http://127.0.0.1:49333"}})), with_origin);
  EXPECT_EQ(with_origin[http::field::access_control_allow_origin], "http://127.0.0.1:49333");
  EXPECT_EQ(with_origin[http::field::vary], kVary);

  http::fields without_origin;
  // Vary is added even when the request had no Origin.
  add_cors_headers(origin_of(head(http::verb::get, {})), without_origin);
  EXPECT_EQ(without_origin.count(http::field::access_control_allow_origin), 0u);
  EXPECT_EQ(without_origin[http::field::vary], kVary);

  http::fields existing;
  existing.set(http::field::vary, "Accept-Encoding");
  add_cors_headers(origin_of(head(http::verb::get, {})), existing);
  // An existing Vary value is kept, and the CORS fields are appended after a comma.
  EXPECT_EQ(existing[http::field::vary], std::string("Accept-Encoding, ") + kVary);
}

}  // namespace
}  // namespace velmar
