/*
 * Tests PacedTableSession over a Beast in-memory test stream with a WebSocket client on the other
 * end. Each test's SetUp connects the two ends, reads the upgrade request the way the HTTP layer
 * would, then hands the server end and request to a new session and waits for the handshake.
 * Tables then go in through receive or receive_all, and the client's "taken" message stands for
 * the page's answer. settle() drains every ready handler before frames are checked. All I/O runs
 * on one io_context driven from the test thread, while the broker has its own runtime thread.
 */
#include "web/live/paced_session.h"

#include "web/live/paced_session_impl.h"

#include "support/runtime_thread.h"

#include <gtest/gtest.h>

#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmar {

using MemoryStream = boost::beast::test::stream;

// Explicit instantiation compiles every member of the template for the test stream, including
// members no test calls.
template class PacedTableSession<MemoryStream>;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace testing_support;
using namespace std::chrono_literals;
using error_code = boost::system::error_code;

// The worker needs a Service; this one answers 404 and ignores upgrades because the tests build
// the session themselves.
class NoService final : public Service {
 public:
  Decision decide(const RequestHead&) override { return make_reply(http::status::not_found); }
  void upgrade(TcpSocket, UpgradeRequest, Worker&, ConnectionPermit) override {}
};

// A snapshot of one task whose videoUrl is the tag, so that frames tell tables apart by tag.
UpdateMessage table(const std::string& tag) {
  VelmarTask task;
  task.videoUrl = tag;
  return UpdateMessage{std::make_shared<const TableSnapshot>(TaskEntries{std::make_shared<const TaskEntry>("1", task)})};
}

// The exact frame text expected for a tag, built with the same json() the session sends.
std::string json_of(const std::string& tag) { return table(tag).state->json(); }

/// One paced session on an in-memory stream, with a WebSocket client on the
/// other end that records every frame it gets.
class PacedSession : public testing::Test {
 protected:
  // The client handshake is started first so that the upgrade request bytes exist for the
  // server-side read. The session is created only once that read is done, because it takes the
  // request. Frame reading starts only after the handshake completes.
  void SetUp() override {
    worker_.emplace(std::make_unique<NoService>());
    MemoryStream server(ioc_);
    server.connect(client_.next_layer());
    // Records the payload of every pong frame the client receives.
    client_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) pongs_.emplace_back(payload);
    });
    bool handshaken = false;
    client_.async_handshake("127.0.0.1:49333", "/ws/paced", [&](error_code ec) {
      EXPECT_FALSE(ec) << ec.message();
      handshaken = true;
    });
    // The HTTP layer reads the upgrade request, then hands the stream over.
    UpgradeRequest request;
    beast::flat_buffer buffer;
    bool read = false;
    http::async_read(server, buffer, request, [&](error_code ec, std::size_t) {
      EXPECT_FALSE(ec) << ec.message();
      read = true;
    });
    run_until([&] { return read; });
    // The session takes ownership of the server stream and the request, and is fed through the
    // test's broker and fanout_.
    session_ = std::make_shared<PacedTableSession<MemoryStream>>(std::move(server), *worker_,
                                                                 UpdateFeed{broker_, fanout_}, ConnectionPermit());
    session_->start(std::move(request));
    run_until([&] { return handshaken; });
    read_frames();
    settle();
    // After start and settle, the fan-out must hold exactly this session.
    ASSERT_EQ(fanout_->sessions(), 1u) << "the session takes the worker's tables";
  }

  // Keeps one read outstanding: each frame is stored as text, the buffer is emptied and the read
  // rearmed. Any error, such as the stream closing at teardown, ends the chain.
  void read_frames() {
    client_.async_read(incoming_, [this](error_code ec, std::size_t) {
      if (ec) return;
      frames_.push_back(beast::buffers_to_string(incoming_.data()));
      incoming_.consume(incoming_.size());
      read_frames();
    });
  }

  /// The page's answer: it has taken in a table.
  void answer() {
    // Waits for the write to complete, then settles so that the session has handled the answer,
    // and sent any frame it releases, before the caller checks frames.
    bool sent = false;
    client_.async_write(asio::buffer(std::string_view("taken")), [&](error_code ec, std::size_t) {
      EXPECT_FALSE(ec) << ec.message();
      sent = true;
    });
    run_until([&] { return sent; });
    settle();
  }

  /// Runs every handler that is ready, until none is.
  void settle() {
    // restart() is needed because the io_context stays stopped after a run or poll has run out of
    // work; polling repeats until a pass runs no handler.
    ioc_.restart();
    while (ioc_.poll() > 0) {
    }
  }

  // Runs one handler at a time, for up to 100ms each, until the condition holds or 60 seconds
  // pass. A failed ASSERT here returns only from this helper, so the test continues after
  // reporting it.
  template <class Predicate>
  void run_until(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      ioc_.restart();
      ioc_.run_one_for(100ms);
    }
    ASSERT_TRUE(done()) << "the condition never came true";
  }

  std::vector<std::string> expected(std::initializer_list<const char*> tags) {
    std::vector<std::string> out;
    for (const char* tag : tags) out.push_back(json_of(tag));
    return out;
  }

  RuntimeThread backend_;  // the broker's; no registry answers the refresh here
  // The broker runs on the backend_ runtime thread, not on ioc_.
  std::shared_ptr<Broker> broker_ = std::make_shared<Broker>(backend_.handle());
  std::shared_ptr<TableFanout> fanout_ = std::make_shared<TableFanout>();
  asio::io_context ioc_;
  // Optional so that the worker is built in SetUp with its NoService.
  std::optional<Worker> worker_;
  // Shares ioc_ with the server end, so that settle() drives both sides.
  websocket::stream<MemoryStream> client_{ioc_};
  beast::flat_buffer incoming_;
  std::vector<std::string> frames_;
  std::vector<std::string> pongs_;
  std::shared_ptr<PacedTableSession<MemoryStream>> session_;
};

TEST_F(PacedSession, AfterEachAnswerOnlyTheNewestTableGoes) {
  session_->receive(table("t1"));
  settle();
  EXPECT_EQ(frames_, expected({"t1"}));
  // t2 and t3 arrive while t1 is unanswered; t3 replaces t2 as the waiting table.
  session_->receive(table("t2"));
  session_->receive(table("t3"));
  settle();
  EXPECT_EQ(frames_, expected({"t1"})) << "nothing more until the page answers";
  answer();
  EXPECT_EQ(frames_, expected({"t1", "t3"}));
  answer();
  EXPECT_EQ(frames_, expected({"t1", "t3"})) << "an answer with nothing new sends nothing";
  // The last answer found nothing waiting, so the session counts the page as ready and sends t4 at
  // once.
  session_->receive(table("t4"));
  settle();
  EXPECT_EQ(frames_, expected({"t1", "t3", "t4"})) << "a page that has answered gets the next table at once";
}

TEST_F(PacedSession, TablesThatCameTogetherSendTheNewest) {
  // Only the newest of tables delivered together is sent.
  session_->receive_all({table("t1"), table("t2"), table("t3")});
  settle();
  EXPECT_EQ(frames_, expected({"t3"}));
}

TEST_F(PacedSession, APageThatNeverAnswersPinsOneTableWaiting) {
  session_->receive(table("t0"));
  // A thousand tables after t0, none answered: frames stay at t0, and only t1000 waits.
  for (int i = 1; i <= 1000; ++i) session_->receive(table("t" + std::to_string(i)));
  settle();
  EXPECT_EQ(frames_, expected({"t0"}));
  ASSERT_TRUE(session_->waiting());
  EXPECT_EQ(session_->waiting()->json(), json_of("t1000"));
}

TEST_F(PacedSession, PingsAreAnsweredWhileATableWaits) {
  session_->receive(table("t1"));
  session_->receive(table("t2"));
  bool pinged = false;
  client_.async_ping("abc", [&](error_code ec) {
    EXPECT_FALSE(ec) << ec.message();
    pinged = true;
  });
  // Waits for the ping's completion and for its pong; the pong arrives while t2 is still waiting.
  run_until([&] { return pinged && !pongs_.empty(); });
  EXPECT_EQ(pongs_, std::vector<std::string>{"abc"});
  EXPECT_EQ(frames_, expected({"t1"})) << "a ping is no answer to a table";
}

}  // namespace
}  // namespace velmar
