/*
 * Drives dispatch, which decides from a request head alone whether to answer now (Reply, or
 * AnswerUnread without reading the body), read a JSON body first (ReadBody), hand off to an
 * endpoint later (Defer) or upgrade to a WebSocket (Upgrade). The Dispatch fixture wires recording
 * fake endpoints over a scratch folder, and its helpers settle each decision into a final Reply so
 * tests can check status, body and headers. The tests cover the Host check, the origin policy and
 * its preflights, Sec-Fetch marks, preview sandboxing, JSON decoding, content type and encoding,
 * the WebSocket handshake and the file mounts.
 */
#include "web/dispatcher.h"

#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmar {
namespace {

using namespace testing_support;

// This is the Vary value that routed answers and origin refusals carry, because those answers
// depend on these request fields; refused preflights carry none.
constexpr std::string_view kVary = "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";
// Content-Type of the plain-text error answers.
constexpr std::string_view kText = "text/plain; charset=utf-8";

using Fields = std::vector<std::pair<std::string, std::string>>;

/// An HTTP/1.1 request for our own host unless `fields` names another.
RequestHead request(http::verb method, std::string_view target, const Fields& fields = {}, unsigned version = 11) {
  RequestHead head;
  head.method(method);
  head.target(target);
  head.version(version);
  for (const auto& [name, value] : fields) head.insert(name, value);
  // Host is filled in only for HTTP/1.1 and later, and only when the caller gave none, so an
  // HTTP/1.0 request can arrive with no Host at all.
  if (version >= 11 && head.count(http::field::host) == 0) head.set(http::field::host, "127.0.0.1:49333");
  return head;
}

// A missing field maps to the text "<absent>", so EXPECT_EQ can compare it like any value; with
// repeated fields only the first is seen.
std::string field(const Reply& reply, std::string_view name) {
  auto it = reply.head.find(name);
  return it == reply.head.end() ? "<absent>" : std::string(it->value());
}

/// Endpoints whose effects are recorded, over a scratch folder with one page.
class Dispatch : public testing::Test {
 protected:
  void SetUp() override {
    // index.html holds 15 bytes and clip.mp4 holds 10, lengths that the mount tests rely on.
    scratch_.write("static/index.html", "<!doctype html>");
    scratch_.write("out/clip.mp4", "0123456789");
    // The two mounts take different flags, and MountsServeTheirFolders shows that only the static
    // one answers with Content-Disposition.
    preview_.emplace(scratch_.path() / "out", false);
    static_files_.emplace(scratch_.path() / "static", true);
    // endpoints_ keeps raw pointers into the optionals, so the mounts are emplaced first and live
    // as long as the fixture.
    endpoints_.preview = &*preview_;
    endpoints_.static_files = &*static_files_;
    // Each fake endpoint records its input or counts its call and answers 200 at once, so a test
    // can tell whether a handler ran.
    endpoints_.download = [this](DownloadRequest r) {
      downloads_.push_back(std::move(r));
      return make_reply(http::status::ok);
    };
    endpoints_.open_directory = [this] {
      ++opened_;
      return make_reply(http::status::ok);
    };
    endpoints_.lossless_cut = [this](LosslessCutArgs args) {
      cuts_.push_back(args.file);
      return make_reply(http::status::ok);
    };
  }
  Decision decide(http::verb method, std::string_view target, const Fields& fields = {}) {
    return dispatch(request(method, target, fields), endpoints_);
  }

  /// The answer of a request decided from its head alone.
  /// A deferred answer, given at once by the fake endpoints.
  static Reply settle(Answer answer) {
    // A Defer is started with a responder that stores the reply. The fakes reply before start
    // returns, so an empty result after it means no reply was ever given; that case is reported as
    // a failure and answered with 500 so the test can go on.
    if (auto* reply = std::get_if<Reply>(&answer)) return std::move(*reply);
    std::optional<Reply> given;
    std::get<Defer>(answer).start(Responder::direct([&](Reply reply) { given = std::move(reply); }));
    if (!given) {
      ADD_FAILURE() << "the deferred answer never came";
      return make_reply(http::status::internal_server_error);
    }
    return std::move(*given);
  }

  // Unwraps the three decisions that need no body. ReadBody, Upgrade and any other alternative
  // count as failures here.
  Reply answer(http::verb method, std::string_view target, const Fields& fields = {}) {
    Decision decision = decide(method, target, fields);
    if (auto* reply = std::get_if<Reply>(&decision)) return std::move(*reply);
    if (auto* unread = std::get_if<AnswerUnread>(&decision)) return std::move(unread->reply);
    if (auto* deferred = std::get_if<Defer>(&decision)) return settle(std::move(*deferred));
    ADD_FAILURE() << "the answer depends on more than the head: " << target;
    return make_reply(http::status::internal_server_error);
  }

  /// The answer of a POST whose body was read in full.
  Reply post(std::string_view target, std::string body, Fields fields = {{"Content-Type", "application/json"}}) {
    // The body is handed to ReadBody's answer callback as if it had been read from the wire, and
    // the Answer it returns is settled like any other.
    Decision decision = decide(http::verb::post, target, fields);
    auto* read = std::get_if<ReadBody>(&decision);
    if (!read) {
      ADD_FAILURE() << "the body of " << target << " is not read";
      return make_reply(http::status::internal_server_error);
    }
    // Each JSON route reads at most 2'097'152 bytes, that is 2 × 1024 × 1024.
    EXPECT_EQ(read->limit, 2'097'152u);
    return settle(read->answer(std::move(body)));
  }

  ScratchFolder scratch_;
  std::optional<StaticMount> preview_;
  std::optional<StaticMount> static_files_;
  Endpoints endpoints_;
  // Each decoded download request, in call order.
  std::vector<DownloadRequest> downloads_;
  // The file field of each lossless-cut call.
  std::vector<std::string> cuts_;
  // Count of open-dir calls; tests compare it before and after a request to prove whether a
  // handler ran.
  int opened_ = 0;
};

// The Host check comes first. Names compare without regard to case (LOCALHOST passes), the port
// must be 49333 (8080 fails), and an HTTP/1.0 request without Host is served. A refused request
// gets 400 with no CORS header, even when its Origin is allowed.
TEST_F(Dispatch, OtherHostNamesAreRefusedBeforeAnythingRuns) {
  const struct {
    const char* host;  // nullptr: no Host field
    unsigned version;
    bool served;
  } cases[] = {
      {"127.0.0.1:49333", 11, true}, {"LOCALHOST", 11, true},        {nullptr, 10, true},
      {"localhost:49333", 10, true}, {"evil.example:49333", 11, false}, {"evil.example", 10, false},
      {"127.0.0.1:8080", 11, false},
  };
  for (const auto& c : cases) {
    Fields fields = {{"Origin", "http://127.0.0.1:49333"}};
    if (c.host) fields.emplace_back("Host", c.host);
    // One POST route with a handler and one static file, so both kinds of route are shown refused.
    for (auto [method, target] : {std::pair{http::verb::post, "/open-dir"}, std::pair{http::verb::get, "/static/index.html"}}) {
      const int opened_before = opened_;
      Decision decision = dispatch(request(method, target, fields, c.version), endpoints_);
      auto* refused = std::get_if<AnswerUnread>(&decision);
      EXPECT_EQ(refused == nullptr, c.served) << (c.host ? c.host : "no host") << " " << target;
      if (refused) {
        EXPECT_EQ(refused->reply.head.result(), http::status::bad_request);
        EXPECT_EQ(refused->reply.head.body(), "The Host header does not name this server.");
        EXPECT_EQ(field(refused->reply, "Access-Control-Allow-Origin"), "<absent>");
        EXPECT_EQ(opened_, opened_before) << "the handler ran for a foreign host";
      }
    }
  }
}

// Routes match exactly, method included. A wrong method on a real route, a trailing slash,
// different letter case and /staticx (which only starts like /static) all give an empty 404 that
// carries Vary but no Content-Type.
TEST_F(Dispatch, UnmatchedPathsAndRefusedMethodsAnswer404WithNothingRun) {
  const std::pair<http::verb, std::string_view> cases[] = {
      {http::verb::get, "/download"},       {http::verb::post, "/ws"},     {http::verb::get, "/open-dir"},
      {http::verb::post, "/download/"},     {http::verb::put, "/lossless-cut"}, {http::verb::get, "/"},
      {http::verb::get, "/staticx"},        {http::verb::delete_, "/download"}, {http::verb::post, "/Download"},
  };
  for (const auto& [method, target] : cases) {
    const Reply reply = answer(method, target);
    EXPECT_EQ(reply.head.result(), http::status::not_found) << target;
    EXPECT_EQ(reply.head.body(), "") << target;
    EXPECT_EQ(field(reply, "Content-Length"), "0") << target;
    EXPECT_EQ(field(reply, "Content-Type"), "<absent>") << target;
    EXPECT_EQ(field(reply, "Vary"), kVary) << target;
  }
  EXPECT_TRUE(downloads_.empty());
  EXPECT_EQ(opened_, 0);
}

// The query is dropped before routing, and escapes in a static path are decoded (%69 is 'i'). Only
// the one open-dir POST reaches its handler, so the count is 1.
TEST_F(Dispatch, QueryAndEscapesDoNotChangeTheRoute) {
  EXPECT_EQ(post("/download?x=1", "{}").head.body(),
            "Json deserialize error: missing field `video_url` at line 1 column 2");
  EXPECT_EQ(answer(http::verb::get, "/static/%69ndex.html").head.result(), http::status::ok);
  EXPECT_EQ(answer(http::verb::post, "/open-dir?a=b").head.result(), http::status::ok);
  EXPECT_EQ(opened_, 1);
}

TEST_F(Dispatch, AllowedOriginsAreEchoedOnEveryKindOfAnswer) {
  for (std::string origin : {"http://127.0.0.1:49333", "http://127.0.0.1:9000", "moz-extension://4f7c-any/x"}) {
    const Fields with_origin = {{"Origin", origin}, {"Content-Type", "application/json"}};
    const Reply after_body = post("/download", "{}", with_origin);
    // Without Content-Type this POST is refused before its body is read.
    const Reply before_body = answer(http::verb::post, "/download", {{"Origin", origin}});
    const Reply file = answer(http::verb::get, "/preview/clip.mp4", {{"Origin", origin}});
    const Reply missing = answer(http::verb::get, "/nowhere", {{"Origin", origin}});
    for (const Reply* reply : {&after_body, &before_body, &file, &missing}) {
      EXPECT_EQ(field(*reply, "Access-Control-Allow-Origin"), origin);
      EXPECT_EQ(field(*reply, "Vary"), kVary);
      EXPECT_EQ(field(*reply, "Access-Control-Allow-Credentials"), "<absent>");
      EXPECT_EQ(field(*reply, "Access-Control-Max-Age"), "<absent>");
    }
  }
}

TEST_F(Dispatch, RefusedOriginsNeverReachARoute) {
  // localhost is refused as an Origin even though the Host check accepts it; a trailing slash and
  // the text null are also refused.
  for (std::string origin : {"http://localhost:49333", "http://127.0.0.1:49333/", "null"}) {
    const Reply reply = answer(http::verb::post, "/download", {{"Origin", origin}, {"Content-Type", "application/json"}});
    EXPECT_EQ(reply.head.result(), http::status::bad_request) << origin;
    EXPECT_EQ(reply.head.body(), "Origin is not allowed to make this request");
    EXPECT_EQ(field(reply, "Vary"), kVary);
    EXPECT_EQ(field(reply, "Content-Type"), "<absent>");
    EXPECT_EQ(field(reply, "Access-Control-Allow-Origin"), "<absent>");
    // The answer is ignored; only the open-dir count below matters.
    answer(http::verb::post, "/open-dir", {{"Origin", origin}});
  }
  EXPECT_TRUE(downloads_.empty());
  EXPECT_EQ(opened_, 0);
}

// An OPTIONS request that carries Access-Control-Request-Method is a preflight and is never
// routed. A granted one returns an empty 200 that echoes the origin and the requested headers.
TEST_F(Dispatch, PreflightsAreAnsweredByThePolicyAlone) {
  const Reply ok = answer(http::verb::options, "/download",
                          {{"Origin", "http://127.0.0.1:9000"},
                           {"Access-Control-Request-Method", "POST"},
                           {"Access-Control-Request-Headers", "content-type"}});
  EXPECT_EQ(ok.head.result(), http::status::ok);
  EXPECT_EQ(ok.head.body(), "");
  EXPECT_EQ(field(ok, "Access-Control-Allow-Origin"), "http://127.0.0.1:9000");
  EXPECT_EQ(field(ok, "Access-Control-Allow-Headers"), "content-type");
  EXPECT_EQ(field(ok, "Vary"), kVary);

  const struct {
    Fields fields;
    std::string_view text;
  } refused[] = {
      {{{"Access-Control-Request-Method", "POST"}}, "Request header `Origin` is required but was not provided"},
      {{{"Origin", "http://localhost"}, {"Access-Control-Request-Method", "POST"}},
       "Origin is not allowed to make this request"},
      {{{"Origin", "http://127.0.0.1:9000"}, {"Access-Control-Request-Method", "PROPFIND"}},
       "Requested method is not allowed"},
  };
  // Refused preflights differ from other refusals: they have no Vary and no Content-Type, and a
  // missing Origin alone is enough to refuse one.
  for (const auto& c : refused) {
    const Reply reply = answer(http::verb::options, "/nowhere", c.fields);
    EXPECT_EQ(reply.head.result(), http::status::bad_request);
    EXPECT_EQ(reply.head.body(), c.text);
    EXPECT_EQ(field(reply, "Vary"), "<absent>");
    EXPECT_EQ(field(reply, "Content-Type"), "<absent>");
  }

  // Without a method token it is an ordinary request: routed, and decorated.
  const Reply ordinary = answer(http::verb::options, "/download",
                                {{"Origin", "http://127.0.0.1:9000"}, {"Access-Control-Request-Method", "PO ST"}});
  // PO ST holds a space, so the request is routed as a plain OPTIONS. Nothing on /download answers
  // OPTIONS, so it gets a 404, yet the answer still echoes the origin.
  EXPECT_EQ(ordinary.head.result(), http::status::not_found);
  EXPECT_EQ(field(ordinary, "Access-Control-Allow-Origin"), "http://127.0.0.1:9000");
}

// A cross-site request is refused with 403 unless it is a top-level navigation (navigate to a
// document) or, as ExtensionCall shows, a cors call from an allowed origin. Same-site requests and
// requests without Sec-Fetch marks pass.
TEST_F(Dispatch, CrossSiteRequestsPassOnlyAsNavigationsOrFromAllowedOrigins) {
  auto browser = [](std::string_view site, std::string_view mode, std::string_view dest) {
    return Fields{{"Sec-Fetch-Site", std::string(site)}, {"Sec-Fetch-Mode", std::string(mode)},
                  {"Sec-Fetch-Dest", std::string(dest)}};
  };
  auto with = [](Fields fields, std::string origin) {
    fields.emplace_back("Origin", std::move(origin));
    return fields;
  };
  const struct {
    const char* name;
    http::verb method;
    const char* target;
    Fields fields;
    http::status status;
  } cases[] = {
      {"EmbeddedPreview", http::verb::get, "/preview/clip.mp4", browser("cross-site", "no-cors", "video"),
       http::status::forbidden},
      {"EmbeddedPage", http::verb::get, "/static/index.html", browser("cross-site", "navigate", "iframe"),
       http::status::forbidden},
      {"UnroutedPath", http::verb::get, "/jobs", browser("cross-site", "no-cors", "script"), http::status::forbidden},
      {"OpenedInATab", http::verb::get, "/preview/clip.mp4", browser("cross-site", "navigate", "document"),
       http::status::ok},
      {"SameSitePort", http::verb::get, "/preview/clip.mp4", browser("same-site", "no-cors", "video"),
       http::status::ok},
      {"ExtensionCall", http::verb::post, "/open-dir",
       with(browser("cross-site", "cors", "empty"), "moz-extension://4f7c-any"), http::status::ok},
      {"NoMarks", http::verb::post, "/open-dir", {}, http::status::ok},
      // The policy's own refusal keeps its answer.
      {"RefusedOrigin", http::verb::post, "/open-dir", with(browser("cross-site", "cors", "empty"), "https://a.test"),
       http::status::bad_request},
  };
  for (const auto& c : cases) {
    const int opened_before = opened_;
    const Reply reply = answer(c.method, c.target, c.fields);
    EXPECT_EQ(reply.head.result(), c.status) << c.name;
    // A 403 is plain text and never carries a file.
    if (c.status == http::status::forbidden) {
      EXPECT_EQ(reply.head.body(), "Requests from another site are refused.") << c.name;
      EXPECT_EQ(field(reply, "Content-Type"), kText) << c.name;
      EXPECT_FALSE(reply.file) << c.name;
    }
    // The bool converts to 0 or 1, so open-dir must have run exactly once when the answer is 200
    // and never otherwise.
    if (c.method == http::verb::post) EXPECT_EQ(opened_ - opened_before, c.status == http::status::ok) << c.name;
  }
}

// Every preview answer gets nosniff and a same-origin resource policy, but the CSP depends on the
// file. A video may keep its origin inside the sandbox and an image gets a bare sandbox, while
// HTML, a missing file and a hidden name get the strictest form, with default-src 'none'.
TEST_F(Dispatch, PreviewAnswersAreSandboxed) {
  // A page whose script calls /download, used to check that HTML from the output folder gets the
  // strictest policy.
  scratch_.write("out/page.html", "<script>fetch('/download')</script>");
  scratch_.write("out/cover.jpg", "jpeg");
  const struct {
    const char* target;
    const char* policy;
  } cases[] = {
      {"/preview/clip.mp4", "sandbox allow-same-origin"},
      {"/preview/cover.jpg", "sandbox"},
      {"/preview/page.html", "sandbox; default-src 'none'"},
      {"/preview/missing.svg", "sandbox; default-src 'none'"},
      {"/preview/.hidden", "sandbox; default-src 'none'"},
  };
  for (const auto& c : cases) {
    const Reply reply = answer(http::verb::get, c.target);
    EXPECT_EQ(field(reply, "Content-Security-Policy"), c.policy) << c.target;
    EXPECT_EQ(field(reply, "X-Content-Type-Options"), "nosniff") << c.target;
    EXPECT_EQ(field(reply, "Cross-Origin-Resource-Policy"), "same-origin") << c.target;
  }
  // The page is ours: it runs its scripts.
  EXPECT_EQ(field(answer(http::verb::get, "/static/index.html"), "Content-Security-Policy"), "<absent>");
}

// Decoding accepts fields in any order, ignores unknown ones and treats a null preset as absent.
// It also takes the positional array form [url, preset] and passes a value such as -rf on
// unchanged.
TEST_F(Dispatch, JsonBodiesStartTheirHandlerWithTheDecodedRecord) {
  const struct {
    std::string body;
    DownloadRequest expected;
  } cases[] = {
      {R"({"video_url":"https://a.test/1"})", {"https://a.test/1", std::nullopt}},
      {R"({"video_url":"https://a.test/2","preset":null})", {"https://a.test/2", std::nullopt}},
      {R"({"preset":"mp3","x":[1,{"y":2}],"video_url":"https://a.test/3"})", {"https://a.test/3", "mp3"}},
      {R"(["https://a.test/4","ogg"])", {"https://a.test/4", "ogg"}},
      {R"({"video_url":"-rf"})", {"-rf", std::nullopt}},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the single recorded request is the decode of this body.
    downloads_.clear();
    const Reply reply = post("/download", c.body);
    EXPECT_EQ(reply.head.result(), http::status::ok) << c.body;
    ASSERT_EQ(downloads_.size(), 1u) << c.body;
    EXPECT_EQ(downloads_[0], c.expected) << c.body;
  }
  post("/lossless-cut", R"({"file":"clip one.mp4"})");
  EXPECT_EQ(cuts_, std::vector<std::string>{"clip one.mp4"});
}

// Each refusal is a 400 whose text names the decode error with its line and column; for {} the
// object ends at column 2 without video_url. Duplicate fields, wrong types, a one-element array
// where two are needed and a cut-off object are all refused, and no download starts.
TEST_F(Dispatch, RefusedBodiesStartNothing) {
  const struct {
    std::string body;
    std::string text;
  } cases[] = {
      {"{}", "Json deserialize error: missing field `video_url` at line 1 column 2"},
      {R"({"video_url":"a","video_url":"a"})", "Json deserialize error: duplicate field `video_url` at line 1 column 28"},
      {R"({"video_url":5})", "Json deserialize error: invalid type: integer `5`, expected a string at line 1 column 14"},
      {R"(["u"])",
       "Json deserialize error: invalid length 1, expected struct DownloadRequest with 2 elements at line 1 column 5"},
      {R"({"video_url":"u")", "Json deserialize error: EOF while parsing an object at line 1 column 16"},
  };
  for (const auto& c : cases) {
    const Reply reply = post("/download", c.body);
    EXPECT_EQ(reply.head.result(), http::status::bad_request) << c.body;
    EXPECT_EQ(reply.head.body(), c.text);
    EXPECT_EQ(field(reply, "Content-Type"), kText);
  }
  EXPECT_TRUE(downloads_.empty());
}

// The Content-Type is judged from the head. Anything that is not JSON, including no header and the
// bare word json, is refused as AnswerUnread before any body is read, while parameters, text/json
// and a +json suffix are accepted.
TEST_F(Dispatch, ContentTypeIsCheckedBeforeTheBodyIsRead) {
  for (const Fields& fields : {Fields{{"Content-Type", "text/plain"}}, Fields{}, Fields{{"Content-Type", "json"}}}) {
    Decision decision = decide(http::verb::post, "/download", fields);
    auto* unread = std::get_if<AnswerUnread>(&decision);
    ASSERT_NE(unread, nullptr);
    EXPECT_EQ(unread->reply.head.result(), http::status::bad_request);
    EXPECT_EQ(unread->reply.head.body(), "Content type error");
    EXPECT_EQ(field(unread->reply, "Content-Type"), kText);
  }
  for (std::string type : {"application/json; charset=utf-8", "text/json", "application/vnd.api+json"})
    EXPECT_TRUE(std::holds_alternative<ReadBody>(decide(http::verb::post, "/download", {{"Content-Type", type}})))
        << type;
}

// Content-Encoding is matched without regard to case or trailing spaces, and a list of two codings
// comes out as identity.
TEST_F(Dispatch, BodyEncodingIsNamedAndReadingFailuresHaveTheirTexts) {
  const std::pair<std::string, ContentEncoding> encodings[] = {
      {"gzip", ContentEncoding::gzip}, {"GZIP ", ContentEncoding::gzip}, {"deflate", ContentEncoding::deflate},
      {"br", ContentEncoding::br},     {"zstd", ContentEncoding::zstd},  {"gzip, br", ContentEncoding::identity}};
  for (const auto& [value, expected] : encodings) {
    Decision decision =
        decide(http::verb::post, "/download", {{"Content-Type", "application/json"}, {"Content-Encoding", value}});
    EXPECT_EQ(std::get<ReadBody>(decision).encoding, expected) << value;
  }

  // ReadBody's refuse callback turns a failure during reading into an answer that still echoes the
  // allowed origin.
  Decision decision = decide(http::verb::post, "/download",
                             {{"Content-Type", "application/json"}, {"Origin", "moz-extension://x"}});
  const auto& refuse = std::get<ReadBody>(decision).refuse;
  // declared_too_large carries the announced length as its third member. 2'097'153 is one byte
  // over the limit and gives a 413 naming both numbers, too_large gives a 413 naming only the
  // limit, and corrupt or broken give a 400 with their detail.
  const struct {
    BodyError error;
    http::status status;
    std::string text;
  } cases[] = {
      {{BodyError::Kind::declared_too_large, {}, 2'097'153}, http::status::payload_too_large,
       "JSON payload (2097153 bytes) is larger than allowed (limit: 2097152 bytes)."},
      {{BodyError::Kind::too_large, {}}, http::status::payload_too_large,
       "JSON payload has exceeded limit (2097152 bytes)."},
      {{BodyError::Kind::corrupt, "incorrect header check"}, http::status::bad_request,
       "Error that occur during reading payload: incorrect header check"},
      {{BodyError::Kind::broken, "bad chunk"}, http::status::bad_request,
       "Error that occur during reading payload: bad chunk"},
  };
  for (const auto& c : cases) {
    const Reply reply = refuse(c.error);
    EXPECT_EQ(reply.head.result(), c.status);
    EXPECT_EQ(reply.head.body(), c.text);
    EXPECT_EQ(field(reply, "Content-Type"), kText);
    EXPECT_EQ(field(reply, "Access-Control-Allow-Origin"), "moz-extension://x");
  }
}

// The handshake needs Upgrade: websocket, an Upgrade token among the Connection values and version
// 13. good carries no Origin and still upgrades.
TEST_F(Dispatch, WebSocketRouteUpgradesOnlyAfterTheHandshakeChecks) {
  const Fields good = {{"Upgrade", "websocket"}, {"Connection", "keep-alive, Upgrade"},
                       {"Sec-WebSocket-Version", "13"}, {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  EXPECT_TRUE(std::holds_alternative<Upgrade>(decide(http::verb::get, "/ws", good)));

  // Without the handshake fields the answer is a 400 with its text in the reason phrase rather
  // than the body, and it still echoes the origin.
  const Reply no_upgrade = answer(http::verb::get, "/ws", {{"Origin", "http://127.0.0.1:49333"}});
  EXPECT_EQ(no_upgrade.head.result(), http::status::bad_request);
  EXPECT_EQ(no_upgrade.head.reason(), "No WebSocket Upgrade header found");
  EXPECT_EQ(no_upgrade.head.body(), "");
  EXPECT_EQ(field(no_upgrade, "Access-Control-Allow-Origin"), "http://127.0.0.1:49333");

  Fields old_version = good;
  // Index 2 is Sec-WebSocket-Version.
  old_version[2].second = "12";
  EXPECT_EQ(answer(http::verb::get, "/ws", old_version).head.reason(), "Unsupported WebSocket version");

  Fields refused_origin = good;
  refused_origin.emplace_back("Origin", "http://localhost:49333");
  // Even a valid handshake is refused when its origin is refused.
  EXPECT_EQ(answer(http::verb::get, "/ws", refused_origin).head.body(), "Origin is not allowed to make this request");
}

// /ws/paced makes the same checks as /ws and accepts only GET; a POST gets a 404 like any
// unmatched route.
TEST_F(Dispatch, PacedWebSocketRouteMakesTheSameHandshakeChecks) {
  const Fields good = {{"Upgrade", "websocket"}, {"Connection", "Upgrade"},
                       {"Sec-WebSocket-Version", "13"}, {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  EXPECT_TRUE(std::holds_alternative<Upgrade>(decide(http::verb::get, "/ws/paced", good)));
  EXPECT_EQ(answer(http::verb::get, "/ws/paced").head.reason(), "No WebSocket Upgrade header found");
  Fields refused_origin = good;
  refused_origin.emplace_back("Origin", "http://localhost:49333");
  EXPECT_EQ(answer(http::verb::get, "/ws/paced", refused_origin).head.body(),
            "Origin is not allowed to make this request");
  EXPECT_EQ(answer(http::verb::post, "/ws/paced", good).head.result(), http::status::not_found);
}

// The static mount names the file inline in Content-Disposition and answers with the 15-byte file.
// The preview mount honours a Range of bytes 2 to 4 with 206 and no Content-Disposition. A known
// mount answers a wrong method with 405 rather than 404, and a hidden name with 400.
TEST_F(Dispatch, MountsServeTheirFolders) {
  const Reply page = answer(http::verb::get, "/static/index.html");
  EXPECT_EQ(page.head.result(), http::status::ok);
  EXPECT_EQ(field(page, "Content-Disposition"), "inline; filename=\"index.html\"");
  ASSERT_TRUE(page.file);
  EXPECT_EQ(page.file->length, 15u);

  const Reply clip = answer(http::verb::get, "/preview/clip.mp4", {{"Range", "bytes=2-4"}});
  EXPECT_EQ(clip.head.result(), http::status::partial_content);
  EXPECT_EQ(field(clip, "Content-Disposition"), "<absent>");

  EXPECT_EQ(answer(http::verb::post, "/static/index.html").head.result(), http::status::method_not_allowed);
  EXPECT_EQ(answer(http::verb::get, "/static/.hidden").head.result(), http::status::bad_request);
}

}  // namespace
}  // namespace velmar
