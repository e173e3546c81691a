#pragma once
// An answer that comes later: a handler that must wait (for the journal's
// thread, for a child process) takes a Responder and calls it once, from any
// thread, when the answer is ready.
#include "http/reply.h"

#include <functional>
#include <memory>
#include <mutex>

namespace velmar {

/// Shared by a waiting connection and whoever answers for it.
class ResponderState {
 public:
  explicit ResponderState(std::function<void(Reply)> deliver) : deliver_(std::move(deliver)) {}
  /// An answer nobody gave is a 500: the client is never left waiting.
  ~ResponderState();
  ResponderState(const ResponderState&) = delete;
  ResponderState& operator=(const ResponderState&) = delete;

  /// Hands the first reply to the connection; later ones are dropped.
  void answer(Reply reply);
  /// The client went away before the answer: runs the abandon hook once.
  void abandon();
  /// Runs `fn` when the client goes away unanswered; at once if it already has.
  void on_abandon(std::function<void()> fn);
  bool answered() const;

 private:
  mutable std::mutex mutex_;
  std::function<void(Reply)> deliver_;
  std::function<void()> on_abandon_;
  bool answered_ = false;
  bool abandoned_ = false;
};

/// Completes one deferred answer. Copyable; callable from any thread; only
/// the first reply counts.
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::shared_ptr<ResponderState> state) : state_(std::move(state)) {}

  /// A responder that hands its reply straight to `deliver` (tests, adapters).
  static Responder direct(std::function<void(Reply)> deliver);

  void operator()(Reply reply) const;

  /// A responder whose reply passes through `adjust` first (headers that every
  /// answer of a route gets, for instance).
  Responder adjusted(std::function<void(Reply&)> adjust) const;

  /// Runs `fn` if the client goes away before the answer; at once if it has.
  void on_abandon(std::function<void()> fn) const;

 private:
  std::shared_ptr<ResponderState> state_;
  std::function<void(Reply&)> adjust_;
};

/// Decide later: `start` runs on the worker with the responder. With
/// `watch_client`, a client that closes its connection meanwhile abandons the
/// answer (for work worth stopping, such as a child process).
struct Defer {
  std::function<void(Responder)> start;
  bool watch_client = false;
};

}  // namespace velmar
