#include "http/server.h"

#include "http/worker.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velmar {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Long enough that a stop which waited for it could never pass for a quick one.
constexpr std::chrono::seconds kForever{3600};
// How long a test waits for something that should happen at once.
constexpr auto kPatience = 60s;

const std::string& file_path() {
  static const std::string path = testing::TempDir() + "velmar-server-file-" + std::to_string(::getpid());
  return path;
}

/// `bytes from-to` of the file named by the test, as the static mounts answer.
Reply file_reply(std::string_view range) {
  const auto dash = range.find('-');
  const std::uint64_t from = std::stoull(std::string(range.substr(0, dash)));
  const std::uint64_t to = std::stoull(std::string(range.substr(dash + 1)));
  Reply reply = make_reply(http::status::ok);
  reply.head.content_length(to - from);
  reply.file = FileSlice{UniqueFd(::open(file_path().c_str(), O_RDONLY | O_CLOEXEC)), from, to - from};
  return reply;
}

/// What the test learns from inside the server.
struct Probe {
  RuntimeHandle worker;  // set before any request is served
  std::promise<void> head_read;
  std::once_flag once;
  std::promise<void> big_requested;
};

/// Answers 404 to a GET at once (but throws for /throw and sends 64 MiB for
/// /big); echoes a POST's body with 200 once it has all been read. Tells the
/// test when a POST's head has been read.
class EchoService final : public Service {
 public:
  explicit EchoService(std::shared_ptr<Probe> probe) : probe_(std::move(probe)) {}

  Decision decide(const RequestHead& request) override {
    if (request.target() == "/throw") throw std::runtime_error("a handler failed");
    if (request.target().starts_with("/file/")) return file_reply(request.target().substr(6));
    if (request.target() == "/big") {
      probe_->big_requested.set_value();
      return make_reply(http::status::ok, std::string(64 << 20, 'x'));
    }
    if (request.method() == http::verb::get) return make_reply(http::status::not_found);
    std::call_once(probe_->once, [&] { probe_->head_read.set_value(); });
    return ReadBody{ContentEncoding::identity, 1024, [](std::string body) { return make_reply(http::status::ok, body); },
                    [](const BodyError&) { return make_reply(http::status::bad_request); }};
  }
  void upgrade(TcpSocket, UpgradeRequest, Worker&, ConnectionPermit) override {}

 private:
  std::shared_ptr<Probe> probe_;
};

/// A server on an ephemeral port with its control loop on a thread of its own.
class ServerFixture : public testing::Test {
 protected:
  void start(std::chrono::seconds grace, std::size_t max_connections = 0,
             std::chrono::milliseconds write_timeout = std::chrono::seconds(20)) {
    control_thread_ = std::thread([this] { control_->context().run(); });
    std::promise<void> bound;
    asio::post(control_->context(), [&] {
      ServerSettings settings;
      settings.port = 0;
      settings.workers = 1;
      settings.grace = grace;
      settings.max_connections = max_connections;
      settings.connection.write_timeout = write_timeout;
      auto factory = [probe = probe_](RuntimeHandle worker) {
        probe->worker = worker;
        return std::make_unique<EchoService>(probe);
      };
      server_ = std::get<std::shared_ptr<HttpServer>>(HttpServer::bind(factory, settings, control_));
      server_->run([this](std::error_code ec) { done_.set_value(ec); });
      bound.set_value();
    });
    bound.get_future().wait();
  }

  void TearDown() override {
    if (server_) server_->handle().stop(false).wait();
    asio::post(control_->context(), [this] { guard_.reset(); });
    control_thread_.join();
  }

  tcp::socket connect() {
    tcp::socket s(client_context_);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
    return s;
  }

  /// A POST whose body is still missing its last bytes, once the server has read its head.
  tcp::socket request_in_progress() {
    auto client = connect();
    asio::write(client, asio::buffer(std::string_view(
                            "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nhello")));
    EXPECT_EQ(probe_->head_read.get_future().wait_for(kPatience), std::future_status::ready);
    return client;
  }

  /// Returns once a stop asked for before has reached the worker: the
  /// control loop hands it on before anything queued behind it.
  void wait_until_the_worker_has_the_stop() {
    std::promise<void> reached;
    asio::post(control_->context(), [&] { probe_->worker.post([&] { reached.set_value(); }); });
    reached.get_future().wait();
  }

  /// The answer to one GET on a fresh connection.
  std::string get(std::string_view target) {
    auto client = connect();
    asio::write(client, asio::buffer("GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    return read_all(client);
  }

  static std::string read_all(tcp::socket& s) {
    std::string out;
    boost::system::error_code ec;
    char buf[4096];
    for (;;) {
      const std::size_t n = s.read_some(asio::buffer(buf), ec);
      if (ec) break;
      out.append(buf, n);
    }
    return out;
  }

  std::shared_ptr<Runtime> control_ = std::make_shared<Runtime>();
  asio::executor_work_guard<asio::io_context::executor_type> guard_{control_->context().get_executor()};
  std::thread control_thread_;
  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
  std::shared_ptr<HttpServer> server_;
  std::promise<std::error_code> done_;
  asio::io_context client_context_;
};

TEST_F(ServerFixture, GracefulStopLetsTheRequestInProgressFinish) {
  start(kForever);
  auto client = request_in_progress();
  auto stopped = server_->handle().stop(true);
  wait_until_the_worker_has_the_stop();
  asio::write(client, asio::buffer(std::string_view(" world")));
  const std::string answer = read_all(client);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nhello worl")) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << "no keep-alive while stopping";
  EXPECT_EQ(stopped.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(done_.get_future().get()) << "a stop is a normal end";
}

TEST_F(ServerFixture, GracefulStopClosesWhatIsLeftAfterTheGracePeriod) {
  start(1s);
  auto client = request_in_progress();
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(server_->handle().stop(true).wait_for(kPatience), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 900ms) << "the grace period was cut short";
  EXPECT_EQ(read_all(client), "");
}

TEST_F(ServerFixture, IdleKeepAliveConnectionsDoNotDelayAGracefulStop) {
  start(kForever);
  auto idle = connect();
  asio::write(idle, asio::buffer(std::string_view("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n")));
  char head[16];
  asio::read(idle, asio::buffer(head));
  EXPECT_EQ(std::string_view(head, sizeof head), "HTTP/1.1 404 Not");
  EXPECT_EQ(server_->handle().stop(true).wait_for(kPatience), std::future_status::ready);
}

TEST_F(ServerFixture, ImmediateStopClosesRequestsInProgressAndStopsAccepting) {
  start(kForever);
  auto busy = request_in_progress();
  EXPECT_EQ(server_->handle().stop(false).wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(read_all(busy), "");
  boost::system::error_code ec;
  tcp::socket late(client_context_);
  late.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()), ec);
  EXPECT_TRUE(ec) << "still accepting after the stop";
}

TEST_F(ServerFixture, FileBodiesArriveWholeFromTheCacheAndFromTheDisk) {
  std::string bytes(6 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  { std::ofstream(file_path(), std::ios::binary) << bytes; }
  start(kForever);
  const std::pair<std::uint64_t, std::uint64_t> ranges[] = {{0, bytes.size()}, {5, 70'000}, {1'000'000, 5'500'000}};
  for (bool evicted : {false, true}) {
    for (const auto& [from, to] : ranges) {
      if (evicted) {
        // Out of the page cache: the pieces are read on the blocking pool.
        const int fd = ::open(file_path().c_str(), O_RDONLY | O_CLOEXEC);
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
      }
      const std::string answer = get("/file/" + std::to_string(from) + "-" + std::to_string(to));
      const auto body = answer.find("\r\n\r\n");
      ASSERT_NE(body, std::string::npos) << answer.substr(0, 200);
      EXPECT_TRUE(answer.substr(body + 4) == bytes.substr(from, to - from))
          << "bytes " << from << "-" << to << (evicted ? " from the disk" : " from the cache");
    }
  }
  std::remove(file_path().c_str());
}

TEST_F(ServerFixture, AWorkerGoesOnAfterAHandlerThrows) {
  start(kForever);
  testing::internal::CaptureStderr();
  EXPECT_EQ(get("/throw"), "") << "the failed request is dropped";
  EXPECT_TRUE(get("/after").starts_with("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("a server worker failed to handle an event and goes on: "
                                                        "a handler failed"),
            std::string::npos);
}

TEST_F(ServerFixture, AClientThatStopsReadingIsDroppedAfterTheWriteTimeout) {
  start(kForever, 0, 200ms);
  auto client = connect();
  asio::write(client, asio::buffer(std::string_view("GET /big HTTP/1.1\r\nHost: x\r\n\r\n")));
  ASSERT_EQ(probe_->big_requested.get_future().wait_for(kPatience), std::future_status::ready);
  // The answer is far larger than the socket buffers, so its write stalls
  // while the client reads nothing; only the write timeout can end it, and
  // the graceful stop waits for that (its own grace period never ends).
  EXPECT_EQ(server_->handle().stop(true).wait_for(kPatience), std::future_status::ready);
  const std::string got = read_all(client);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_LT(got.size(), std::size_t{64 << 20}) << "the whole answer was written";
}

TEST_F(ServerFixture, BeyondTheConnectionCapNewClientsWaitForAFreeSlot) {
  start(kForever, /*max_connections=*/1);
  auto busy = request_in_progress();
  auto waiting = connect();  // taken into the listen backlog by the kernel
  asio::write(waiting, asio::buffer(std::string_view("GET /later HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  busy.close();
  EXPECT_TRUE(read_all(waiting).starts_with("HTTP/1.1 404 Not Found\r\n"));
}

}  // namespace
}  // namespace velmar
