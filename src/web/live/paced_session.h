#pragma once
// The paced update WebSocket (/ws/paced): the same whole tables as /ws, but
// the page answers each table it has taken in with a text frame of its own,
// and is sent only the newest table once it has answered. A page's work
// then follows what it can show, not what the program can send, and once a
// burst is over nothing is left queued for it. Generic over the byte stream
// so tests can run it in memory.
#include "actor/address.h"
#include "http/service.h"
#include "http/worker.h"
#include "registry/registry.h"
#include "web/live/table_pacer.h"
#include "web/live/ws_session.h"

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <memory>
#include <vector>

namespace velmar {

template <class Stream>
class PacedTableSession : public Connection,
                          public Receiver<UpdateMessage>,
                          public std::enable_shared_from_this<PacedTableSession<Stream>> {
 public:
  PacedTableSession(Stream stream, Worker& worker, UpdateFeed feed, ConnectionPermit permit);

  /// Completes the opening handshake, then subscribes and asks for a refresh.
  void start(UpgradeRequest request);

  void receive(UpdateMessage message) override;
  void receive_all(std::vector<UpdateMessage> messages) override;
  void stop(bool graceful) override;

  /// The table that waits for the page's answer, if any.
  const TablePacer::Frame& waiting() const { return pacer_.waiting(); }

 private:
  using error_code = boost::system::error_code;

  void on_accept(error_code ec);
  void do_read();
  void do_write();

  boost::beast::websocket::stream<Stream> ws_;
  Worker& worker_;
  UpdateFeed feed_;
  ConnectionPermit permit_;
  boost::beast::flat_buffer incoming_;
  TablePacer pacer_;
  bool open_ = false;
};

/// GET /ws/paced after the handshake checks passed: runs a paced session.
void paced_ws_index(TcpSocket stream, UpgradeRequest request, Worker& worker, UpdateFeed feed,
                    ConnectionPermit permit);

}  // namespace velmar
