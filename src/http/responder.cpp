/*
 * Implements the deferred answer. ResponderState keeps the connection's delivery function and an
 * abandon hook under one mutex, so that only the first of answer or abandon takes effect. Each
 * method moves its callback out under the lock and runs it after releasing it, so a callback can
 * call back in without deadlocking. Responder shares that state and adds a chain of reply
 * adjustments.
 */
#include "http/responder.h"

#include <utility>

namespace velmar {

ResponderState::~ResponderState() {
  // No other owner exists here, so no lock is needed. Dropping the last Responder copy without a
  // call sends a 500, and that 500 skips any Responder adjustments.
  if (!answered_ && !abandoned_ && deliver_) deliver_(make_reply(http::status::internal_server_error));
}

void ResponderState::answer(Reply reply) {
  std::function<void(Reply)> deliver;
  {
    std::lock_guard lock(mutex_);
    if (answered_) return;
    answered_ = true;
    // Dropping the hook here means it can never run after an answer.
    on_abandon_ = nullptr;
    deliver = std::move(deliver_);
  }
  if (deliver) deliver(std::move(reply));
}

void ResponderState::abandon() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    if (answered_ || abandoned_) return;
    abandoned_ = true;
    deliver_ = nullptr;
    hook = std::move(on_abandon_);
  }
  if (hook) hook();
}

void ResponderState::on_abandon(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (answered_) return;
    if (!abandoned_) {
      // Only one hook is kept; a later call replaces an earlier one. After an answer the hook is
      // discarded unrun.
      on_abandon_ = std::move(fn);
      return;
    }
  }
  fn();
}

bool ResponderState::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

Responder Responder::direct(std::function<void(Reply)> deliver) {
  return Responder(std::make_shared<ResponderState>(std::move(deliver)));
}

void Responder::operator()(Reply reply) const {
  // A default-constructed Responder has no state, so calling it does nothing.
  if (!state_) return;
  if (adjust_) adjust_(reply);
  state_->answer(std::move(reply));
}

Responder Responder::adjusted(std::function<void(Reply&)> adjust) const {
  Responder out = *this;
  // The newest adjustment is the one nearest the handler: it goes first.
  out.adjust_ = [first = std::move(adjust), then = adjust_](Reply& reply) {
    first(reply);
    if (then) then(reply);
  };
  return out;
}

void Responder::on_abandon(std::function<void()> fn) const {
  if (state_) state_->on_abandon(std::move(fn));
}

}  // namespace velmar
