/*
 * Tests drive one HttpConnection over an in-memory Beast test stream. The fixture writes the
 * client's raw bytes, runs the io_context until a condition holds, and compares every byte the
 * server wrote before it closed. RecordingService sits in front of the web dispatcher: it counts
 * decisions, records download requests and keeps the responders for "/later" so a test can answer
 * later, even from another thread. Each test checks one rule: exact keep-alive answers, file
 * bodies, refusals of malformed or ambiguous heads, body limits, content encodings, timeouts,
 * graceful stop, upgrades and deferred answers. A test that opens several connections calls
 * new_client before each open, because a client stream pairs with one server stream only.
 */
#include "http/connection.h"

#include "http/connection_impl.h"
#include "support/compress.h"
#include "support/scratch_folder.h"
#include "web/dispatcher.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace velmar {

using MemoryStream = boost::beast::test::stream;

// An in-memory stream cannot be half-closed; ending its input makes a
// pending read return, which is all a deadline needs.
template <>
struct StreamControl<MemoryStream> {
  static constexpr bool can_send_file = false;
  static void cancel(MemoryStream& stream) { stream.close_remote(); }
  static bool shutdown_send(MemoryStream&) { return false; }
  static void close(MemoryStream& stream) { stream.close(); }
};

// Explicit instantiation compiles every member of HttpConnection for MemoryStream. The
// StreamControl specialization above has to come first, or the primary template would be used.
template class HttpConnection<MemoryStream>;

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace testing_support;
using namespace std::chrono_literals;

constexpr std::string_view kVary = "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";

/// The web application's dispatcher over recorded endpoints.
class RecordingService final : public Service {
 public:
  // /preview is served from the scratch folder's "out" directory and /static from its "static"
  // directory, which SetUp fills; each boolean is passed to its mount as given.
  explicit RecordingService(const fs::path& root) : preview_(root / "out", false), static_files_(root / "static", true) {
    endpoints_.preview = &preview_;
    endpoints_.static_files = &static_files_;
    // Records each parsed download and answers 200 with an empty body. Tests count `downloads` to
    // see whether a refused body ever reached the endpoint.
    endpoints_.download = [this](DownloadRequest r) {
      downloads.push_back(std::move(r));
      return make_reply(http::status::ok);
    };
    endpoints_.open_directory = [] { return make_reply(http::status::ok); };
    endpoints_.lossless_cut = [](LosslessCutArgs) { return make_reply(http::status::ok); };
  }
  Decision decide(const RequestHead& request) override {
    // Counts every head that reaches the service. The refusal tests expect 0, which shows the
    // connection answered those requests itself, before any dispatch.
    ++decided;
    // "/later": answered when the test says so, through the responder.
    if (request.target() == "/later")
      return Defer{[this](Responder responder) { responders.push_back(std::move(responder)); }};
    // Every other target goes to the real dispatcher with the recorded endpoints.
    return dispatch(request, endpoints_);
  }
  void upgrade(TcpSocket, UpgradeRequest, Worker&, ConnectionPermit) override {
    // Upgrades from this connection go to the fixture's callback, so a call here fails the test.
    ADD_FAILURE() << "not over TCP";
  }

  std::vector<DownloadRequest> downloads;
  // One responder is kept per "/later" request; a test calls it to send the answer.
  std::vector<Responder> responders;
  int decided = 0;

 private:
  StaticMount preview_;
  StaticMount static_files_;
  Endpoints endpoints_;
};

/// One connection on an in-memory stream: the test writes the client's
/// bytes and reads everything the server sent until it closed.
class MemoryConnection : public testing::Test {
 protected:
  void SetUp() override {
    scratch_.write("static/index.html", kPage);
    // 600 * 1024 = 614400 bytes of a repeating 23-letter pattern. The Range test expects this
    // total in Content-Range, and any misplaced byte shows in the comparison.
    big_.resize(600 * 1024);
    for (std::size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>('a' + i % 23);
    scratch_.write("out/big.bin", big_);
    auto service = std::make_unique<RecordingService>(scratch_.path());
    // The raw pointer stays valid only while worker_ owns the service that it points to.
    service_ = service.get();
    worker_.emplace(std::move(service));
  }
  /// Starts the connection and sends the client's bytes. A test ends the
  /// exchange the way a client would: with "Connection: close" on its last
  /// request, or by leaving the server to time out.
  std::shared_ptr<HttpConnection<MemoryStream>> open(std::string_view requests) {
    MemoryStream server(ioc_);
    // Pairs the server end with the current client, so bytes written on one side are read on the
    // other.
    server.connect(*client_);
    auto connection = std::make_shared<HttpConnection<MemoryStream>>(
        std::move(server), *worker_, "127.0.0.1",
        [this](MemoryStream stream, UpgradeRequest request, ConnectionPermit) {
          // Keeps the target and the handed-over stream, so the upgrade test can check the target
          // and close the stream.
          upgraded_.push_back(std::string(request.target()));
          handed_over_.emplace(std::move(stream));
        },
        ConnectionPermit(), settings_);
    // The connection starts first; the request bytes only wait in the stream until run_until runs
    // the handlers.
    connection->start();
    send(requests);
    return connection;
  }

  /// A fresh client for the next connection.
  void new_client() { client_.emplace(ioc_); }

  void send(std::string_view bytes) {
    // An empty string writes nothing, which leaves the connection idle for the idle-timeout case.
    if (!bytes.empty()) asio::write(*client_, asio::buffer(bytes));
  }

  /// Everything the server wrote, once it has closed the connection.
  std::string everything_sent() {
    std::string received;
    bool closed = false;
    // Chains reads until one fails. End of stream counts as the server closing, and the bytes of
    // that last read are still appended.
    std::function<void()> read_more = [&] {
      client_->async_read_some(asio::buffer(chunk_), [&](boost::system::error_code ec, std::size_t n) {
        received.append(chunk_, n);
        if (ec) closed = true;
        else read_more();
      });
    };
    read_more();
    run_until([&] { return closed; });
    return received;
  }

  /// Runs the connection's handlers (and the blocking pool's returns) until `done`.
  template <class Predicate>
  void run_until(Predicate done) {
    ioc_.restart();  // the last run ended when its work did
    // The guard keeps the context from stopping while no handler is queued, for example while work
    // is out on the blocking pool.
    auto guard = asio::make_work_guard(ioc_);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < deadline) ioc_.run_one_for(100ms);
    ASSERT_TRUE(done()) << "the condition never came true";
  }

  static constexpr std::string_view kPage = "<!doctype html><title>Velmar</title>";

  asio::io_context ioc_;
  // Optional so that new_client can replace it; in_place builds the first client with the context.
  std::optional<MemoryStream> client_{std::in_place, ioc_};
  // The single buffer that everything_sent reads into.
  char chunk_[4096];
  ScratchFolder scratch_;
  std::string big_;
  ConnectionSettings settings_;
  RecordingService* service_ = nullptr;
  std::optional<Worker> worker_;
  std::vector<std::string> upgraded_;
  std::optional<MemoryStream> handed_over_;
};

/// The answers in `bytes`, with each Date value replaced by "D".
std::string without_dates(std::string bytes) {
  // Matches a whole IMF-fixdate Date line with its CRLF, so answers can be compared byte for byte.
  static const std::regex date("Date: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n");
  return std::regex_replace(bytes, date, "Date: D\r\n");
}

std::string json_post(std::string_view target, std::string_view body, std::string_view extra_fields = "") {
  // Content-Length comes from body.size(); extra_fields must end each field with CRLF.
  return std::string("POST ") + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:49333\r\n" +
         "Content-Type: application/json\r\n" + std::string(extra_fields) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string download_body_of_size(std::size_t size) {
  // Pads the "pad" value with 'x' so the whole JSON body is exactly `size` bytes. `size` must
  // cover the fixed head and tail.
  const std::string head = R"({"video_url":"https://a.test/big","pad":")", end = R"("})";
  return head + std::string(size - head.size() - end.size(), 'x') + end;
}

// The unknown /a gets a 404 and the connection stays open. The POST with a text/plain Content-Type
// gets 400 with the 18-byte text and Connection: close, although the client did not ask for it.
TEST_F(MemoryConnection, AnswersAreExactAndKeepAliveCarriesSeveralRequests) {
  open("GET /a HTTP/1.1\r\nHost: 127.0.0.1:49333\r\n\r\n"
       "POST /download HTTP/1.1\r\nHost: 127.0.0.1:49333\r\nOrigin: moz-extension://x\r\n"
       "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(without_dates(everything_sent()),
            "HTTP/1.1 404 Not Found\r\n"
            "Content-Length: 0\r\n"
            "Vary: Origin, Access-Control-Request-Method, Access-Control-Request-Headers\r\n"
            "Date: D\r\n"
            "\r\n"
            "HTTP/1.1 400 Bad Request\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 18\r\n"
            "Access-Control-Allow-Origin: moz-extension://x\r\n"
            "Vary: Origin, Access-Control-Request-Method, Access-Control-Request-Headers\r\n"
            "Date: D\r\n"
            "Connection: close\r\n"
            "\r\n"
            "Content type error");
  EXPECT_EQ(service_->decided, 2);
}

TEST_F(MemoryConnection, FileBodiesFollowTheirHeadAndTheConnectionStaysUsable) {
  // On the 614400-byte file, "bytes=100-" gives 206 with range 100-614399 and a body of 614300
  // bytes.
  const std::string first = "GET /preview/big.bin HTTP/1.1\r\nHost: 127.0.0.1:49333\r\nRange: bytes=100-\r\n\r\n";
  const std::string then = "GET /static/index.html HTTP/1.1\r\nHost: 127.0.0.1:49333\r\nIf-None-Match: *\r\n\r\n"
                           "HEAD /static/index.html HTTP/1.1\r\nHost: 127.0.0.1:49333\r\n\r\n"
                           "GET /static/index.html HTTP/1.1\r\nHost: 127.0.0.1:49333\r\nConnection: close\r\n\r\n";
  open(first + then);
  const std::string sent = everything_sent();
  // The file body starts right after the first head, so body_at marks its first byte.
  const auto body_at = sent.find("\r\n\r\n") + 4;
  EXPECT_TRUE(sent.starts_with("HTTP/1.1 206 Partial Content\r\n")) << sent.substr(0, 200);
  EXPECT_NE(sent.find("Content-Range: bytes 100-614399/614400\r\n"), std::string::npos);
  ASSERT_GE(sent.size(), body_at + big_.size() - 100);
  EXPECT_EQ(sent.substr(body_at, big_.size() - 100), big_.substr(100));
  // `rest` starts right after the file body, so one extra or missing body byte would move the 304
  // status line.
  const std::string rest = sent.substr(body_at + big_.size() - 100);
  EXPECT_TRUE(rest.starts_with("HTTP/1.1 304 Not Modified\r\n")) << rest.substr(0, 100);
  const auto head_answer = rest.find("HTTP/1.1 200 OK\r\n");
  // Searching from head_answer + 1 finds the GET's 200, so the slice between the two is the HEAD
  // answer alone.
  const auto get_answer = rest.find("HTTP/1.1 200 OK\r\n", head_answer + 1);
  ASSERT_NE(get_answer, std::string::npos) << rest;
  EXPECT_EQ(rest.substr(head_answer, get_answer - head_answer).find("<!doctype"), std::string::npos)
      << "HEAD sent a body";
  EXPECT_TRUE(rest.ends_with(std::string("\r\n\r\n") + std::string(kPage)));
}

TEST_F(MemoryConnection, RefusedHeadRequestsGetTheirHeadOnlyAndTheNextAnswerStaysIntact) {
  // Each refusal is written by a layer above the mounts, which strip their own bodies.
  const std::string host = "Host: 127.0.0.1:49333\r\n";
  // Each refusal announces the length of the body it would have, 42 or 39 bytes, but sends none.
  // The GET after it must therefore start right at the end of the head.
  const struct {
    std::string head_request;
    std::string_view status_line;
    std::size_t content_length;
  } cases[] = {
      {"HEAD /preview/big.bin HTTP/1.1\r\nHost: evil.example\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", 42},
      {"HEAD /preview/big.bin HTTP/1.1\r\n" + host + "Origin: http://localhost:49333\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n", 42},
      {"HEAD /preview/big.bin HTTP/1.1\r\n" + host +
           "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: video\r\n\r\n",
       "HTTP/1.1 403 Forbidden\r\n", 39},
  };
  for (const auto& c : cases) {
    new_client();
    // The GET with Connection: close shows the connection stays usable after the refused HEAD.
    open(c.head_request + "GET /static/index.html HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    const std::string sent = everything_sent();
    EXPECT_TRUE(sent.starts_with(c.status_line)) << sent;
    EXPECT_NE(sent.find("Content-Length: " + std::to_string(c.content_length) + "\r\n"), std::string::npos) << sent;
    const auto end_of_head = sent.find("\r\n\r\n");
    ASSERT_NE(end_of_head, std::string::npos) << sent;
    const std::string after = sent.substr(end_of_head + 4);
    EXPECT_TRUE(after.starts_with("HTTP/1.1 200 OK\r\n")) << after;
    EXPECT_TRUE(after.ends_with(std::string("\r\n\r\n") + std::string(kPage))) << after;
  }
}

TEST_F(MemoryConnection, MalformedAndOversizedHeadsAreAnsweredHereAndClose) {
  std::string many = "GET / HTTP/1.1\r\nHost: 127.0.0.1:49333\r\n";
  // Together with Host, the request carries 101 fields; the test expects 431 for it.
  for (int i = 0; i < 100; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
  // The cases are a line that is not HTTP, too many fields, a 70 KiB target (400) and one 130 KiB
  // field (431). Each is followed by a valid GET that must never be answered.
  const std::pair<std::string, std::string_view> cases[] = {
      {"NOT HTTP\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {many + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"GET /" + std::string(70 * 1024, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1:49333\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:49333\r\nX: " + std::string(130 * 1024, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
  };
  for (const auto& [request, status_line] : cases) {
    new_client();
    open(request + "GET /static/index.html HTTP/1.1\r\nHost: 127.0.0.1:49333\r\n\r\n");
    const std::string sent = everything_sent();
    EXPECT_TRUE(sent.starts_with(status_line)) << sent.substr(0, 80);
    EXPECT_NE(sent.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(sent.find("<!doctype"), std::string::npos) << "a request after a malformed one was served";
  }
  // service_ belongs to the last connection's service, whose counter stays 0 because every refusal
  // came before dispatch.
  EXPECT_EQ(service_->decided, 0);
}

TEST_F(MemoryConnection, UntrustworthyFramingIsRefusedAndNothingAfterItIsRead) {
  // Each request is followed on the same connection by bytes that a server
  // misreading its body's end would take for a second request.
  const std::string next = "GET /static/index.html HTTP/1.1\r\nHost: 127.0.0.1:49333\r\n\r\n";
  const std::string post = "POST /download HTTP/1.1\r\nHost: 127.0.0.1:49333\r\nContent-Type: application/json\r\n";
  // Cases include transfer codings that do not end in chunked, chunked after gzip (501),
  // Content-Length together with chunked, two different Content-Lengths, no Host and two Hosts.
  const std::pair<std::string, std::string_view> cases[] = {
      {post + "Transfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {post + "Transfer-Encoding: chunked, gzip\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 501 Not Implemented\r\n"},
      {post + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {post + "Content-Length: 2\r\nContent-Length: 70\r\n\r\n{}", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /static/index.html HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /static/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const auto& [request, status_line] : cases) {
    new_client();
    open(request + next);
    const std::string sent = everything_sent();
    EXPECT_TRUE(sent.starts_with(status_line)) << request << "\n" << sent.substr(0, 80);
    // The search starts at 1, so only a status line after the first one counts as a second answer.
    EXPECT_EQ(sent.find("HTTP/1.1", 1), std::string::npos) << "a second answer followed:\n" << sent;
  }
  EXPECT_EQ(service_->decided, 0);
}

TEST_F(MemoryConnection, HalfSentHeadGets408AndAnIdleConnectionIsJustClosed) {
  // Only the head timeout is shortened: an unfinished head gets a 408, while a connection that
  // sent nothing is closed without any answer.
  settings_.head_timeout = 50ms;
  open("GET / HTTP/1.1\r\nHost: 127.0.0.1:49333\r\n");
  EXPECT_TRUE(without_dates(everything_sent()).starts_with("HTTP/1.1 408 Request Timeout\r\n"));

  new_client();
  open("");
  EXPECT_EQ(everything_sent(), "");
}

TEST_F(MemoryConnection, BodyLimitCountsExactDecodedBytes) {
  // A body of exactly 2097152 bytes, the limit, is accepted and reaches the download endpoint.
  open(json_post("/download", download_body_of_size(2'097'152), "Connection: close\r\n"));
  EXPECT_TRUE(everything_sent().starts_with("HTTP/1.1 200 OK\r\n"));
  ASSERT_EQ(service_->downloads.size(), 1u);
  EXPECT_EQ(service_->downloads[0].video_url, "https://a.test/big");

  const struct {
    std::string request;
    std::string_view status_line;
    std::string_view body;
  } refused[] = {
      {json_post("/download", download_body_of_size(2'097'153)), "HTTP/1.1 413 Payload Too Large\r\n",
       "JSON payload (2097153 bytes) is larger than allowed (limit: 2097152 bytes)."},
      {"POST /download HTTP/1.1\r\nHost: 127.0.0.1:49333\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
           [] {
             // 2097153 = 32 * 65536 + 1, so the body goes out as 33 chunks, the last of them one
             // byte. The refusal then names only the limit.
             const std::string body = download_body_of_size(2'097'153);
             std::string chunked;
             for (std::size_t i = 0; i < body.size(); i += 65536) {
               const std::string piece = body.substr(i, 65536);
               char size[16];
               // The chunk size is written in hex and followed by CRLF, as chunked framing needs.
               std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
               chunked += size + piece + "\r\n";
             }
             return chunked + "0\r\n\r\n";
           }(),
       "HTTP/1.1 413 Payload Too Large\r\n", "JSON payload has exceeded limit (2097152 bytes)."},
      {json_post("/download",
                 zlib_compress(R"({"video_url":"u","pad":")" + std::string(64 * 1024 * 1024, '0') + R"("})", true),
                 "Content-Encoding: gzip\r\n"),
       "HTTP/1.1 413 Payload Too Large\r\n", "JSON payload has exceeded limit (2097152 bytes)."},
  };
  for (const auto& c : refused) {
    new_client();
    open(c.request + "GET /static/index.html HTTP/1.1\r\nHost: 127.0.0.1:49333\r\n\r\n");
    const std::string sent = everything_sent();
    EXPECT_TRUE(sent.starts_with(c.status_line)) << sent.substr(0, 80);
    EXPECT_TRUE(sent.ends_with(c.body)) << sent.substr(0, 300);
    EXPECT_NE(sent.find("Connection: close\r\n"), std::string::npos);
  }
  // Still the first download only: no refused body reached the endpoint.
  EXPECT_EQ(service_->downloads.size(), 1u);
}

TEST_F(MemoryConnection, CompressedBodiesArriveDecodedAndCorruptOnesAreRefused) {
  const std::string body = "{\n\"video_url\": 5}";
  const std::string expected =
      "Json deserialize error: invalid type: integer `5`, expected a string at line 2 column 14";
  const struct {
    std::string encoding;
    std::string packed;
    std::string text;
  } cases[] = {
      {"gzip", zlib_compress(body, true), expected},
      {"deflate", zlib_compress(body, false), expected},
      {"GZIP ", zlib_compress(body, true), expected},
      {"gzip", "not gzip at all", "Error that occur during reading payload: incorrect header check"},
      {"gzip", zlib_compress(body, true).substr(0, 10),
       "Error that occur during reading payload: unexpected end of the compressed stream"},
  };
  for (const auto& c : cases) {
    new_client();
    open(json_post("/download", c.packed, "Connection: close\r\nContent-Encoding: " + c.encoding + "\r\n"));
    const std::string sent = everything_sent();
    EXPECT_TRUE(sent.starts_with("HTTP/1.1 400 Bad Request\r\n")) << c.encoding;
    EXPECT_TRUE(sent.ends_with("\r\n\r\n" + c.text)) << sent;
  }
  EXPECT_TRUE(service_->downloads.empty());
}

TEST_F(MemoryConnection, GracefulStopFinishesTheRequestInProgressThenCloses) {
  const std::string request = json_post("/download", R"({"video_url":"https://a.test/slow"})");
  // Holding back the last 5 body bytes lets the head be decided while the body is still
  // incomplete.
  auto connection = open(request.substr(0, request.size() - 5));
  run_until([&] { return service_->decided == 1; });
  // The stop lands while a request is in progress; it must still be answered, with Connection:
  // close.
  worker_->stop_connections(true);
  send(request.substr(request.size() - 5));
  const std::string sent = everything_sent();
  EXPECT_TRUE(sent.starts_with("HTTP/1.1 200 OK\r\n")) << sent;
  EXPECT_NE(sent.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(service_->downloads.size(), 1u);
}

TEST_F(MemoryConnection, UpgradeHandsTheStreamOverAndWritesNothing) {
  // After the upgrade, the stream belongs to the callback and the connection writes nothing on it.
  open("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:49333\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  run_until([&] { return handed_over_.has_value(); });
  EXPECT_EQ(upgraded_, std::vector<std::string>{"/ws"});
  // Closing the handed-over stream ends the client's read, which shows that no bytes came before
  // the hand-over.
  handed_over_->close();
  EXPECT_EQ(everything_sent(), "");
}

TEST_F(MemoryConnection, ADeferredAnswerFromAnotherThreadKeepsItsPlaceBeforePipelinedRequests) {
  // The pipelined /a must be answered after /later, even though its bytes are already there.
  open("GET /later HTTP/1.1\r\nHost: 127.0.0.1:49333\r\n\r\n"
       "GET /a HTTP/1.1\r\nHost: 127.0.0.1:49333\r\nConnection: close\r\n\r\n");
  run_until([&] { return service_->responders.size() == 1; });
  EXPECT_EQ(service_->decided, 1);  // the next request waits for this answer
  // The thread gets its own copy of the responder. join makes both calls finish before the output
  // is read.
  std::thread([responder = service_->responders.front()] {
    responder(text_reply(http::status::created, "later"));
    // Only the first answer counts; the second must not show up in the output below.
    responder(text_reply(http::status::ok, "a second answer is dropped"));
  }).join();
  EXPECT_EQ(without_dates(everything_sent()),
            "HTTP/1.1 201 Created\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 5\r\n"
            "Date: D\r\n"
            "\r\n"
            "later"
            "HTTP/1.1 404 Not Found\r\n"
            "Content-Length: 0\r\n"
            "Vary: Origin, Access-Control-Request-Method, Access-Control-Request-Headers\r\n"
            "Date: D\r\n"
            "Connection: close\r\n"
            "\r\n");
}

TEST_F(MemoryConnection, ADeferredAnswerIsAbandonedWhenTheConnectionCloses) {
  auto connection = open("GET /later HTTP/1.1\r\nHost: 127.0.0.1:49333\r\n\r\n");
  run_until([&] { return service_->responders.size() == 1; });
  std::atomic<int> abandoned{0};
  // The abandon callback is registered before the stop, so the stop can call it.
  service_->responders.front().on_abandon([&] { ++abandoned; });
  // An immediate stop closes the connection at once and drops the waiting answer.
  connection->stop(/*graceful=*/false);
  EXPECT_EQ(abandoned, 1);
  // The answer that comes anyway goes nowhere, and nothing was sent.
  service_->responders.front()(text_reply(http::status::ok, "too late"));
  EXPECT_EQ(everything_sent(), "");
  EXPECT_EQ(abandoned, 1);
}

}  // namespace
}  // namespace velmar
