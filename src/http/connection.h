#pragma once
// One HTTP/1.1 connection: reads requests, passes each through the request
// log, the cross-origin policy and the route table, and writes the answers.
#include "http/reply.h"
#include "web/routes.h"
#include "http/worker.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace velmar {

class BodyDecoder;

class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket socket, Worker& worker);
  ~HttpSession() override;

  void start();
  void stop(bool graceful) override;

 private:
  using error_code = boost::system::error_code;

  void do_read_header();
  void on_read_header(error_code ec);
  void route_request();
  void upgrade_to_websocket();
  void read_json_body();
  void answer_without_body();
  void do_read_body();
  void on_read_body(error_code ec);
  void on_body_complete();
  void send(Reply reply);
  void on_write_head(error_code ec);
  void send_file_chunk();
  void on_write_body(error_code ec, std::size_t bytes);
  void on_response_sent();
  void send_error_and_close(http::status status);
  void linger_close();
  void drain();
  void close();

  // What happens to body bytes: collected for a JSON handler, or dropped.
  enum class BodyUse { json, discard };

  boost::beast::tcp_stream stream_;
  Worker& worker_;
  boost::asio::steady_timer head_timer_;
  bool head_timed_out_ = false;
  boost::beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  std::string peer_ip_;

  // The request in progress.
  std::chrono::steady_clock::time_point started_;
  std::string path_;
  std::optional<Reply> pending_;  // decided before the body was read
  bool decorate_ = true;          // false for the policy's own answers
  Route route_ = Route::not_found;
  BodyUse body_use_ = BodyUse::discard;
  std::unique_ptr<BodyDecoder> decoder_;
  std::string body_;
  std::uint64_t discarded_ = 0;
  char chunk_[16 * 1024];

  // The answer in progress.
  std::optional<Reply> reply_;
  std::shared_ptr<http::response<http::empty_body>> file_head_;
  std::shared_ptr<http::response_serializer<http::empty_body>> file_serializer_;
  std::string file_chunk_;
  std::uint64_t file_sent_ = 0;
  std::uint64_t body_bytes_ = 0;
  unsigned status_ = 0;
  bool keep_alive_ = false;

  bool busy_ = false;      // between a request's first byte and its answer
  bool closing_ = false;   // close after the answer in progress
};

}  // namespace velmar
