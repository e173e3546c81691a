#pragma once
// What a server worker asks of the application above it: a decision for
// every request head, and a taker for connections that leave HTTP.
#include "actor/runtime.h"
#include "http/body_decoder.h"
#include "http/connection_limit.h"
#include "http/reply.h"
#include "http/responder.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace velmar {

class Worker;

/// Why a request body could not be read to its end.
struct BodyError {
  enum class Kind {
    declared_too_large,  ///< Content-Length is over the limit; nothing was read
    too_large,           ///< the decoded body grew past the limit
    corrupt,             ///< the content encoding could not be undone
    broken,              ///< the body's framing or the connection failed
  };
  Kind kind;
  std::string text;                 ///< a short description
  std::uint64_t declared_length = 0;  ///< for declared_too_large
};

/// What a handler gives back once it has the body: the reply, or a promise of one.
using Answer = std::variant<Reply, Defer>;

/// Read the whole body, undoing its content encoding and counting the decoded
/// bytes against `limit`, then answer from it.
struct ReadBody {
  ContentEncoding encoding = ContentEncoding::identity;
  std::size_t limit = 0;
  std::function<Answer(std::string body)> answer;
  std::function<Reply(const BodyError& error)> refuse;
};

/// Answer without reading the body; a connection whose body stays unread
/// cannot carry another request and is closed after the answer.
struct AnswerUnread {
  Reply reply;
};

/// Hand the connection to the WebSocket service.
struct Upgrade {};

/// What a connection does with a request: a plain Reply is sent once the
/// body (if any) has been read and dropped; a Defer is started then too, and
/// its reply sent when it comes.
using Decision = std::variant<Reply, AnswerUnread, ReadBody, Upgrade, Defer>;

/// A connection's socket, bound to its worker's io_context (no type-erased executor).
using TcpSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

/// An upgrade request, handed over with the connection.
using UpgradeRequest = http::request<http::empty_body>;

/// The application of one worker.
class Service {
 public:
  virtual ~Service() = default;

  /// Decides from the head alone; malformed requests never get here.
  virtual Decision decide(const RequestHead& request) = 0;

  /// Takes over a connection whose request was decided as Upgrade; the
  /// permit counts it as open for as long as it is kept.
  virtual void upgrade(TcpSocket stream, UpgradeRequest request, Worker& worker,
                       ConnectionPermit permit) = 0;
};

/// Builds a worker's service on the worker's own thread.
using ServiceFactory = std::function<std::unique_ptr<Service>(RuntimeHandle worker)>;

}  // namespace velmar
