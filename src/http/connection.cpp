#include "http/connection.h"

#include "http/connection_impl.h"

namespace velmar {

namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;

void StreamControl<beast::tcp_stream>::cancel(beast::tcp_stream& stream) {
  boost::system::error_code ignored;
  stream.socket().cancel(ignored);
}

bool StreamControl<beast::tcp_stream>::shutdown_send(beast::tcp_stream& stream) {
  boost::system::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  return !ec;
}

void StreamControl<beast::tcp_stream>::close(beast::tcp_stream& stream) {
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.close();
}

template class HttpConnection<beast::tcp_stream>;

void serve_connection(tcp::socket socket, Worker& worker, ConnectionPermit permit) {
  boost::system::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  auto take_upgrade = [&worker](beast::tcp_stream stream, UpgradeRequest request, ConnectionPermit permit) {
    worker.service().upgrade(std::move(stream), std::move(request), worker, std::move(permit));
  };
  std::make_shared<HttpConnection<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), worker,
                                                      ec ? "-" : peer.address().to_string(), take_upgrade,
                                                      std::move(permit), worker.connection_settings())
      ->start();
}

}  // namespace velmar
