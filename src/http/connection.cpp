#include "http/connection.h"

#include <sys/socket.h>

#include <cerrno>

#include "http/connection_impl.h"

namespace velmar {

namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;

void StreamControl<TcpSocket>::cancel(TcpSocket& socket) {
  boost::system::error_code ignored;
  socket.cancel(ignored);
}

bool StreamControl<TcpSocket>::shutdown_send(TcpSocket& socket) {
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  return !ec;
}

void StreamControl<TcpSocket>::close(TcpSocket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

std::optional<bool> StreamControl<TcpSocket>::peer_closed(TcpSocket& socket) {
  char byte;
  const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return false;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return std::nullopt;
  return true;  // an orderly close, or an error such as a reset
}

template class HttpConnection<TcpSocket>;

void serve_connection(TcpSocket socket, Worker& worker, ConnectionPermit permit) {
  boost::system::error_code ec;
  // Every answer leaves in as few writes as it can; Nagle would hold the
  // last piece of each back until the client's delayed ACK.
  socket.set_option(tcp::no_delay(true), ec);
  const auto peer = socket.remote_endpoint(ec);
  auto take_upgrade = [&worker](TcpSocket stream, UpgradeRequest request, ConnectionPermit permit) {
    worker.service().upgrade(std::move(stream), std::move(request), worker, std::move(permit));
  };
  std::make_shared<HttpConnection<TcpSocket>>(std::move(socket), worker,
                                                      ec ? "-" : peer.address().to_string(), take_upgrade,
                                                      std::move(permit), worker.connection_settings())
      ->start();
}

}  // namespace velmar
