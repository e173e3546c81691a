#include "http/server.h"

#include "registry/registry.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <future>
#include <thread>

namespace velmar {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

/// A server on an ephemeral port with its control loop on a thread of its own.
class ServerFixture : public testing::Test {
 protected:
  void start(std::chrono::seconds grace) {
    control_thread_ = std::thread([this] { control_->context().run(); });
    std::promise<void> bound;
    asio::post(control_->context(), [&] {
      broker_ = std::make_shared<Broker>(RuntimeHandle(control_));
      registry_ = VelmarState::start(control_, broker_);
      auto data = std::make_shared<const AppData>(AppData{registry_->address(), broker_});
      ServerSettings settings;
      settings.port = 0;
      settings.workers = 1;
      settings.grace = grace;
      auto result = HttpServer::bind(make_app_factory(data), settings, control_);
      server_ = std::get<std::shared_ptr<HttpServer>>(result);
      server_->run([this](std::error_code ec) { done_.set_value(ec); });
      bound.set_value();
    });
    bound.get_future().wait();
  }

  void TearDown() override {
    if (server_) server_->handle().stop(false).wait();
    asio::post(control_->context(), [this] {
      registry_.reset();
      guard_.reset();
    });
    control_thread_.join();
  }

  tcp::socket connect() {
    tcp::socket s(client_context_);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
    return s;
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
  std::shared_ptr<Broker> broker_;
  std::shared_ptr<VelmarState> registry_;
  std::shared_ptr<HttpServer> server_;
  std::promise<std::error_code> done_;
  asio::io_context client_context_;
};

constexpr std::string_view kPartialPost =
    "POST /lossless-cut HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 12\r\n\r\n{\"file\":";

TEST_F(ServerFixture, GracefulStopLetsTheRequestInProgressFinish) {
  start(10s);
  auto client = connect();
  asio::write(client, asio::buffer(kPartialPost));
  std::this_thread::sleep_for(200ms);

  auto stopped = server_->handle().stop(true);
  EXPECT_EQ(stopped.wait_for(500ms), std::future_status::timeout) << "the request in progress was cut";
  asio::write(client, asio::buffer(std::string_view("5}  ")));
  const std::string answer = read_all(client);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << "no keep-alive while stopping";
  EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(done_.get_future().get()) << "a stop is a normal end";
}

TEST_F(ServerFixture, GracefulStopClosesWhatIsLeftAfterTheGracePeriod) {
  start(1s);
  auto client = connect();
  asio::write(client, asio::buffer(kPartialPost));
  std::this_thread::sleep_for(200ms);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(server_->handle().stop(true).wait_for(10s), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 900ms);
  EXPECT_EQ(read_all(client), "");
}

TEST_F(ServerFixture, IdleKeepAliveConnectionsDoNotDelayAGracefulStop) {
  start(30s);
  auto idle = connect();
  asio::write(idle, asio::buffer(std::string_view("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n")));
  char head[16];
  asio::read(idle, asio::buffer(head));
  EXPECT_EQ(std::string_view(head, sizeof head), "HTTP/1.1 404 Not");
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(server_->handle().stop(true).wait_for(10s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
}

TEST_F(ServerFixture, ImmediateStopClosesRequestsInProgressAndStopsAccepting) {
  start(30s);
  auto busy = connect();
  asio::write(busy, asio::buffer(kPartialPost));
  std::this_thread::sleep_for(200ms);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(server_->handle().stop(false).wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  EXPECT_EQ(read_all(busy), "");
  boost::system::error_code ec;
  tcp::socket late(client_context_);
  late.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()), ec);
  EXPECT_TRUE(ec) << "still accepting after the stop";
}

}  // namespace
}  // namespace velmar
