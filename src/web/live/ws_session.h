#pragma once
// The update WebSocket: every connected page gets the whole task table at
// once and again after every change.
#include "actor/address.h"
#include "actor/broker.h"
#include "http/service.h"
#include "http/worker.h"
#include "registry/registry.h"
#include "web/live/table_fanout.h"
#include "web/live/table_frame_queue.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <memory>
#include <string>

namespace velmar {

/// Where a session gets its tables: its worker's fan-out, and the broker on
/// which it asks for a refresh.
struct UpdateFeed {
  std::shared_ptr<Broker> broker;
  std::shared_ptr<TableFanout> fanout;
};

/// One session per /ws connection. Sends each broadcast as one text frame;
/// a page that keeps up gets every one, a page that falls far behind gets
/// the newest table instead of a backlog.
class UpdateTrackingServer : public Connection,
                             public Receiver<UpdateMessage>,
                             public std::enable_shared_from_this<UpdateTrackingServer> {
 public:
  UpdateTrackingServer(TcpSocket stream, Worker& worker, UpdateFeed feed, ConnectionPermit permit);

  /// Completes the opening handshake, then subscribes and asks for a refresh.
  void start(UpgradeRequest request);

  void receive(UpdateMessage message) override;
  void receive_all(std::vector<UpdateMessage> messages) override;
  void stop(bool graceful) override;

  /// Frames queued and not yet written (the one being written included).
  std::size_t queued_frames() const { return queue_.size(); }

 private:
  using error_code = boost::system::error_code;

  void on_accept(error_code ec);
  void do_read();
  void do_write();
  void set_cork(bool on);

  boost::beast::websocket::stream<TcpSocket> ws_;
  Worker& worker_;
  UpdateFeed feed_;
  ConnectionPermit permit_;
  boost::beast::flat_buffer incoming_;
  TableFrameQueue queue_;  // front is being written when writing_
  bool writing_ = false;
  bool corked_ = false;
  bool open_ = false;
};

/// GET /ws after the handshake checks passed: runs a session on the connection.
void ws_index(TcpSocket stream, UpgradeRequest request, Worker& worker, UpdateFeed feed,
              ConnectionPermit permit);

}  // namespace velmar
