#pragma once
// The job list's WebSocket (/jobs/ws): the current list at once, and the
// whole list again after every change.
#include "actor/address.h"
#include "downloader/job_control.h"
#include "http/service.h"
#include "http/worker.h"
#include "web/live/table_frame_queue.h"

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <memory>
#include <string>

namespace velmar {

/// One session per /jobs/ws connection. Frames are whole lists, so a page
/// that falls behind by more than the bound gets only the newest next.
class JobsSession : public Connection, public Receiver<JobsFrame>, public std::enable_shared_from_this<JobsSession> {
 public:
  JobsSession(TcpSocket stream, Worker& worker, RuntimeHandle runtime, JobControl& jobs, ConnectionPermit permit);

  /// Completes the opening handshake, then starts watching the jobs.
  void start(UpgradeRequest request);

  void receive(JobsFrame frame) override;
  void stop(bool graceful) override;

 private:
  using error_code = boost::system::error_code;

  void on_accept(error_code ec);
  void do_read();
  void do_write();

  boost::beast::websocket::stream<TcpSocket> ws_;
  Worker& worker_;
  RuntimeHandle runtime_;
  JobControl& jobs_;
  ConnectionPermit permit_;
  boost::beast::flat_buffer incoming_;
  WholeFrameQueue<std::string> queue_;  // front is being written when writing_
  bool writing_ = false;
  bool open_ = false;
};

/// GET /jobs/ws after the handshake checks passed: runs a session on the connection.
void jobs_ws_index(TcpSocket stream, UpgradeRequest request, Worker& worker, RuntimeHandle runtime, JobControl& jobs,
                   ConnectionPermit permit);

}  // namespace velmar
