/*
 * Runs the HTTP server from one control object that owns the listening socket, an accept thread
 * and worker threads, each thread with its own runtime. bind must succeed before run. run starts
 * the workers and then the accept thread. The accept loop takes a connection permit, waits for the
 * socket to become readable, accepts with accept4 and posts the descriptor round robin to a
 * worker, which wraps and serves it. Stop requests come from signals or ServerHandle::stop on the
 * control runtime. stop_all closes the acceptor, releases work guards and tells workers to stop.
 * Each ending thread reports back, and after the last one all threads are joined, the stopped
 * future is fulfilled and done runs.
 */
#include "http/server.h"

#include "base/unique_fd.h"
#include "http/connection.h"
#include "http/connection_limit.h"
#include "http/worker.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <thread>
#include <vector>

namespace velmar {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

namespace {

// Asio opens sockets without close-on-exec; the web view's helper processes
// and our own children must not inherit them (a leaked listening socket keeps
// the port bound after the server stopped).
void keep_from_children(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// After an accept error that a retry at once would repeat (no descriptors or
// memory left), the accept loop waits this long before it tries again.
constexpr auto kAcceptBackOff = std::chrono::milliseconds(100);

// Uses the soft limit; if it cannot be read or is unlimited, 1024 is assumed.
std::size_t descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

/// Lives on the control runtime; every member is touched there only, except
/// the worker runtimes, which are immutable once started.
class ServerControl : public std::enable_shared_from_this<ServerControl> {
 public:
  // Held by unique_ptr so its address stays fixed while workers_ grows; worker threads and posted
  // handlers keep raw pointers to it.
  struct WorkerSlot {
    std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
    std::optional<WorkGuard> guard;
    std::thread thread;
    // Points at a Worker on the thread's stack. It is non-null only while that runtime runs, and
    // handlers check it before use.
    Worker* worker = nullptr;  // owned by its thread
  };

  // acceptor_ and accept_timer_ use accept_runtime_, which is usable here only because it is
  // declared before them and so is initialized first.
  ServerControl(ServiceFactory factory, ServerSettings settings, std::shared_ptr<Runtime> control)
      : factory_(std::move(factory)), settings_(std::move(settings)), control_(std::move(control)),
        acceptor_(accept_runtime_->context()), accept_timer_(accept_runtime_->context()),
        signals_(control_->context()) {}

  // Each step runs only if all earlier ones succeeded. Any failure closes the socket. Non-blocking
  // mode is needed because accept_one calls accept4 directly and must get EAGAIN instead of
  // blocking the accept thread.
  std::error_code bind() {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(settings_.address, ec);
    if (ec) return ec;
    const tcp::endpoint endpoint(address, settings_.port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) keep_from_children(acceptor_.native_handle());
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(1024, ec);
    if (!ec) acceptor_.non_blocking(true, ec);
    if (ec) {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
    }
    return ec;
  }

  void run(std::function<void(std::error_code)> done) {
    done_ = std::move(done);
    // hardware_concurrency may return 0, hence the floor of one worker.
    unsigned count = settings_.workers ? settings_.workers : std::max(1u, std::thread::hardware_concurrency());
    // The default cap is the smaller of what the descriptor limit allows and 25,600 per worker;
    // with 4 workers, the latter is 102,400.
    const std::size_t cap = settings_.max_connections ? settings_.max_connections
                                                      : std::min<std::size_t>(connection_cap(descriptor_limit()),
                                                                              std::size_t{25'600} * count);
    limit_ = std::make_shared<ConnectionLimit>(cap);
    // std::thread throws system_error when a thread cannot start. The workers already started are
    // then stopped at once, and the code reaches done through start_error_.
    try {
      for (unsigned i = 0; i < count; ++i) start_worker();
      accept_guard_.emplace(accept_runtime_->context().get_executor());
      // Each thread holds a shared_ptr to this object, so the object outlives every thread that
      // touches it.
      accept_thread_ = std::thread([self = shared_from_this()] {
        self->wait_for_connection();
        self->accept_runtime_->run("the accept loop");
        self->control_runtime().post([self] { self->on_thread_ended(); });
      });
    } catch (const std::system_error& e) {
      start_error_ = e.code();
      stopping_ = true;
      stop_all(false);
      return;
    }
    // Registered only after a successful start. SIGTERM asks for a graceful stop; SIGINT and
    // SIGQUIT ask for an immediate one.
    signals_.add(SIGINT);
    signals_.add(SIGQUIT);
    signals_.add(SIGTERM);
    wait_for_signal();
  }

  /// On the control runtime.
  void request_stop(bool graceful) {
    if (stopped_) return;
    // Repeated requests are ignored, except that an immediate stop may follow a graceful one.
    // Graceful then immediate passes, because graceful_ is true; immediate then graceful returns
    // here.
    if (stopping_ && (graceful || !graceful_)) return;
    stopping_ = true;
    graceful_ = graceful;
    stop_all(graceful);
  }

  std::shared_future<void> stopped() const { return stopped_future_; }
  unsigned short port() const {
    boost::system::error_code ec;
    return acceptor_.local_endpoint(ec).port();
  }
  RuntimeHandle control_runtime() const { return RuntimeHandle(control_); }

 private:
  // The guard is set before the thread starts, so run does not return at once on an empty queue.
  void start_worker() {
    auto& slot = workers_.emplace_back(std::make_unique<WorkerSlot>());
    slot->guard.emplace(slot->runtime->context().get_executor());
    WorkerSlot* raw = slot.get();
    raw->thread = std::thread([self = shared_from_this(), raw] {
      // A client that goes away while a file is sent to it makes sendfile
      // raise SIGPIPE; on this thread it only makes the call fail.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      // The service is built on the worker's own thread, as the factory expects.
      Worker worker(self->factory_(RuntimeHandle(raw->runtime)), self->settings_.connection);
      raw->worker = &worker;
      raw->runtime->run("a server worker");
      raw->worker = nullptr;
      // Drop whatever was still queued while the worker (and its service) exist.
      raw->runtime->context().restart();
      raw->runtime->context().poll();
      self->control_runtime().post([self] { self->on_thread_ended(); });
    });
  }

  // The accept loop, on the accept thread: one permit, then one connection,
  // taken with close-on-exec set atomically so that no child started on
  // another thread meanwhile inherits it.
  void wait_for_connection() {
    // A closed acceptor means a stop has begun, so the loop ends.
    if (!acceptor_.is_open()) return;
    auto permit = limit_->try_acquire();
    // The permit is moved into the wait handler; an aborted wait releases it with the handler.
    if (!permit) {
      // Full: leave new clients in the listen backlog until one closes.
      return limit_->when_free([self = shared_from_this()] {
        // Posts back so that the loop continues on the accept thread, the only thread that touches
        // the acceptor and the timer.
        asio::post(self->accept_runtime_->context(), [self] { self->wait_for_connection(); });
      });
    }
    acceptor_.async_wait(tcp::acceptor::wait_read,
                         [self = shared_from_this(), permit = std::move(*permit)](boost::system::error_code ec) mutable {
                           // operation_aborted or a closed acceptor means a stop, so no new wait
                           // is started.
                           if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
                           if (ec) return self->back_off();
                           self->accept_one(std::move(permit));
                         });
  }

  void accept_one(ConnectionPermit permit) {
    UniqueFd fd(::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) {
      // A spurious wake-up, an interrupted call or a client that reset before being accepted: wait
      // again at once.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
        return wait_for_connection();
      return back_off();  // out of descriptors or memory: retrying at once would spin
    }
    // Round robin; with 3 workers, connections go to 0, 1, 2, 0 and so on.
    auto& slot = *workers_[next_worker_++ % workers_.size()];
    asio::post(slot.runtime->context(), [&slot, fd = std::move(fd), permit = std::move(permit)]() mutable {
      // A worker that has ended or is stopping drops the connection: fd closes the socket and the
      // permit is released.
      if (!slot.worker || slot.worker->stopping()) return;
      TcpSocket socket(slot.runtime->context());
      boost::system::error_code ec;
      socket.assign(tcp::v4(), fd.get(), ec);
      if (ec) return;
      // After a successful assign the socket owns the descriptor; releasing it keeps fd from
      // closing it too.
      fd.release();
      serve_connection(std::move(socket), *slot.worker, std::move(permit));
    });
    // The accept thread never serves a connection, so it returns to waiting right away.
    wait_for_connection();
  }

  void back_off() {
    accept_timer_.expires_after(kAcceptBackOff);
    // A stop cancels the timer, so the handler gets an error and the loop ends.
    accept_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->wait_for_connection();
    });
  }

  void wait_for_signal() {
    signals_.async_wait([self = shared_from_this()](boost::system::error_code ec, int signal) {
      if (ec) return;
      self->request_stop(signal == SIGTERM);
      // Re-armed after each signal, so a second signal can turn a graceful stop into an immediate
      // one.
      self->wait_for_signal();
    });
  }

  void stop_all(bool graceful) {
    // The acceptor and timer are closed on the accept thread, where they live. Dropping the guard
    // lets the accept runtime's run return.
    asio::post(accept_runtime_->context(), [self = shared_from_this()] {
      boost::system::error_code ec;
      self->acceptor_.close(ec);
      self->accept_timer_.cancel();
      if (self->limit_) self->limit_->stop_waiting();
      self->accept_guard_.reset();
    });
    // If the accept thread never started, nothing would run the posted close, so it is closed
    // here.
    if (!accept_thread_.joinable()) {
      boost::system::error_code ec;
      acceptor_.close(ec);
    }
    // One deadline is computed for all workers.
    const auto deadline = std::chrono::steady_clock::now() + settings_.grace;
    for (auto& slot : workers_) {
      // Without its guard, a worker's run returns once its queue empties, or when the context is
      // stopped.
      slot->guard.reset();
      WorkerSlot* raw = slot.get();
      asio::post(raw->runtime->context(), [raw, graceful, deadline] {
        if (!raw->worker) return;
        raw->worker->stop_connections(graceful);
        if (!graceful) return raw->runtime->context().stop();
        watch_grace_period(raw, deadline);
      });
    }
    // Counts the threads that will post on_thread_ended. If none were started, nothing would post,
    // so the stop finishes at once.
    live_threads_ = workers_.size() + (accept_thread_.joinable() ? 1 : 0);
    if (live_threads_ == 0) finish_soon({});
  }

  // Lets connections in progress finish; closes the rest at the deadline.
  static void watch_grace_period(WorkerSlot* raw, std::chrono::steady_clock::time_point deadline) {
    // Checks every 50 ms. The handler captures the timer, which keeps it alive until the handler
    // has run.
    auto timer = std::make_shared<asio::steady_timer>(raw->runtime->context(), std::chrono::milliseconds(50));
    timer->async_wait([raw, deadline, timer](boost::system::error_code) {
      if (!raw->worker) return;
      // With a 30 s grace period and connections that all close after 2 s, the worker stops at the
      // first check after that, about 2.05 s in.
      if (std::chrono::steady_clock::now() >= deadline || !raw->worker->has_connections()) {
        raw->worker->stop_connections(false);
        raw->runtime->context().stop();
        return;
      }
      watch_grace_period(raw, deadline);
    });
  }

  void on_thread_ended() {
    // Runs on the control runtime. Only the last report joins, when every thread is about to
    // return.
    if (--live_threads_ > 0) return;
    for (auto& slot : workers_)
      if (slot->thread.joinable()) slot->thread.join();
    if (accept_thread_.joinable()) accept_thread_.join();
    finish_soon({});
  }

  void finish_soon(std::error_code ec) {
    // Finishes only once. A start error is reported when no other error is given, and done is
    // moved out so it runs only once.
    if (stopped_) return;
    if (!ec) ec = start_error_;
    stopped_ = true;
    boost::system::error_code ignored;
    // The signal wait is cancelled and the handlers removed, so SIGINT and SIGTERM no longer reach
    // this server after it stops.
    signals_.cancel(ignored);
    signals_.clear(ignored);
    stopped_promise_.set_value();
    if (done_) asio::post(control_->context(), [done = std::move(done_), ec] { done(ec); });
  }

  ServiceFactory factory_;
  ServerSettings settings_;
  std::shared_ptr<Runtime> control_;
  std::shared_ptr<Runtime> accept_runtime_ = std::make_shared<Runtime>();
  std::optional<WorkGuard> accept_guard_;
  tcp::acceptor acceptor_;
  asio::steady_timer accept_timer_;  // accept thread only
  std::shared_ptr<ConnectionLimit> limit_;
  asio::signal_set signals_;
  std::thread accept_thread_;
  std::vector<std::unique_ptr<WorkerSlot>> workers_;
  std::size_t next_worker_ = 0;  // accept thread only
  std::size_t live_threads_ = 0;
  bool stopping_ = false;
  bool graceful_ = false;
  bool stopped_ = false;
  std::error_code start_error_;  // workers could not be started
  std::function<void(std::error_code)> done_;
  std::promise<void> stopped_promise_;
  // Made at construction, so stop can hand out the same future any number of times.
  std::shared_future<void> stopped_future_ = stopped_promise_.get_future().share();
};

std::shared_future<void> ServerHandle::stop(bool graceful) const {
  // ServerControl's state is touched only on the control runtime, so the request is posted there.
  // The future is returned without waiting.
  auto control = control_;
  control->control_runtime().post([control, graceful] { control->request_stop(graceful); });
  return control->stopped();
}

std::variant<std::shared_ptr<HttpServer>, std::error_code> HttpServer::bind(
    ServiceFactory factory, const ServerSettings& settings, std::shared_ptr<Runtime> control) {
  auto server_control = std::make_shared<ServerControl>(std::move(factory), settings, std::move(control));
  // On failure, the ServerControl is dropped and bind has already closed its socket.
  if (auto ec = server_control->bind()) return ec;
  return std::make_shared<HttpServer>(std::move(server_control));
}

ServerHandle HttpServer::handle() const { return ServerHandle(control_); }

unsigned short HttpServer::port() const { return control_->port(); }

void HttpServer::run(std::function<void(std::error_code)> done) { control_->run(std::move(done)); }

}  // namespace velmar
