#pragma once
// One HTTP/1.1 connection: reads each request head, asks the worker's
// service what to do with it, and carries that out: drop or read the body,
// write the answer (streaming a file body from the blocking pool), or hand
// the connection over. Malformed requests are answered here and never reach
// the service. Generic over the byte stream so tests can run it in memory.
#include "http/body_decoder.h"
#include "http/connection_limit.h"
#include "http/connection_settings.h"
#include "http/service.h"
#include "http/worker.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmar {

/// What a connection needs of its byte stream besides reading and writing.
template <class Stream>
struct StreamControl;

template <>
struct StreamControl<TcpSocket> {
  /// File bodies may go from the page cache to the socket with sendfile(2).
  static constexpr bool can_send_file = true;
  /// Makes pending reads and writes complete with operation_aborted.
  static void cancel(TcpSocket& stream);
  /// Stops sending; false when the stream cannot be half-closed.
  static bool shutdown_send(TcpSocket& stream);
  static void close(TcpSocket& stream);
  /// Whether the client has closed its side: true closed, false data is
  /// waiting (a pipelined request), nullopt nothing yet.
  static std::optional<bool> peer_closed(TcpSocket& stream);
};

template <class Stream>
class HttpConnection : public Connection, public std::enable_shared_from_this<HttpConnection<Stream>> {
 public:
  /// Receives the stream of a request decided as Upgrade.
  using UpgradeTaker = std::function<void(Stream stream, UpgradeRequest request, ConnectionPermit permit)>;

  HttpConnection(Stream stream, Worker& worker, std::string peer_ip, UpgradeTaker take_upgrade,
                 ConnectionPermit permit, ConnectionSettings settings = {});

  /// Registers with the worker and starts reading the first request.
  void start();
  void stop(bool graceful) override;

 private:
  using error_code = boost::system::error_code;
  using Control = StreamControl<Stream>;

  void arm(std::chrono::milliseconds timeout);
  void disarm();
  void do_read_header();
  void on_read_header(error_code ec);
  void carry_out(Decision decision);
  void upgrade();
  void do_read_body();
  void on_read_body(error_code ec);
  void on_body_complete();
  void proceed(Answer answer);
  void defer(Defer deferred);
  void watch_client(const std::shared_ptr<ResponderState>& waiting);
  void on_deferred_answer(Reply reply);
  void refuse_body(BodyError error);
  void send(Reply reply);
  void send_file_piece(bool with_head);
  bool send_cached_range(bool with_head);
  void write_file_piece(const char* data, std::size_t size, bool with_head);
  void on_response_sent();
  void send_error_and_close(http::status status);
  void linger_close();
  void drain();
  void close();

  Stream stream_;
  Worker& worker_;
  std::string peer_ip_;
  UpgradeTaker take_upgrade_;
  ConnectionPermit permit_;
  ConnectionSettings settings_;

  // One deadline for whatever the connection waits on; a generation number
  // keeps an expiry that raced with the end of its phase from hitting the next.
  boost::asio::steady_timer timer_;
  std::uint64_t phase_ = 0;
  bool timed_out_ = false;

  boost::beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  bool busy_ = false;     // between a request's first byte and its answer
  bool closing_ = false;  // close after the answer in progress
  bool keep_alive_ = true;

  // The request in progress: an answer decided before its body was dropped,
  // or the reading of a body that the answer depends on.
  std::chrono::steady_clock::time_point started_;
  std::optional<Answer> pending_;
  // A deferred answer not yet given. Whoever answers holds the connection
  // through it; the connection only needs it to say when the client left.
  std::weak_ptr<ResponderState> waiting_;
  bool awaiting_answer_ = false;
  std::optional<ReadBody> read_body_;
  std::unique_ptr<BodyDecoder> decoder_;
  std::string body_;
  std::uint64_t discarded_ = 0;
  char chunk_[16 * 1024];

  // The answer in progress.
  std::optional<Reply> reply_;
  std::string head_text_;                 // of an answer whose body comes from a file
  std::unique_ptr<char[]> file_buffer_;   // kept for the connection's next file answer
  std::size_t file_buffer_size_ = 0;
  std::uint64_t file_sent_ = 0;
  std::uint64_t body_bytes_ = 0;
  unsigned status_ = 0;
};

extern template class HttpConnection<TcpSocket>;

/// Serves a freshly accepted socket on `worker`, whose thread runs the
/// socket's executor.
void serve_connection(TcpSocket socket, Worker& worker, ConnectionPermit permit);

}  // namespace velmar
