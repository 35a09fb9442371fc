// Cancellation and deadlines handed down to every long operation.
//
// A Context is a cheap, copyable handle. Cancelling a context cancels every
// context derived from it; a derived deadline never lies after its parent's.
// Cancelling, or reaching the deadline, wakes whoever waits on the context:
// its stop token is stopped at that moment, so a waiter registers a
// std::stop_callback (to wake a poll, a transfer or a process wait) or waits
// on a std::condition_variable_any with the token. Nothing needs to poll.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/error.hpp"

namespace orvanta {

using Clock = std::chrono::steady_clock;

namespace detail {
struct ContextNode;
}

class Context {
 public:
  // A context that is never cancelled and has no deadline.
  static Context Background();

  // True once cancelled or past the deadline.
  bool Done() const;
  // Success while not done; else Canceled ("context canceled") or
  // DeadlineExceeded ("context deadline exceeded").
  Status Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Stopped as soon as the context is done, by a cancel or by its deadline.
  // The token of Background() can never stop (stop_possible() is false).
  std::stop_token StopToken() const;

 private:
  friend struct ContextAccess;
  explicit Context(std::shared_ptr<detail::ContextNode> node) : node_(std::move(node)) {}
  std::shared_ptr<detail::ContextNode> node_;
};

using CancelFunc = std::function<void()>;

// A child that is cancelled when `cancel` is called or the parent is.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// A child that also expires after `timeout` (or at the parent's deadline, if sooner).
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);

// Waits for `d` or until the context is done, whichever is first; returns the
// context's error when it ended the wait.
Status Sleep(const Context& ctx, Clock::duration d);

// Waits on `cv` (with `lock` held) until `ready()` holds, the context is done
// or `until` passes; returns ready(). The waiter that changes what `ready`
// reads notifies `cv` under the same mutex.
template <class Lock, class Ready>
bool WaitUntil(const Context& ctx, std::condition_variable_any& cv, Lock& lock,
               Clock::time_point until, Ready ready) {
  return cv.wait_until(lock, ctx.StopToken(), until, std::move(ready));
}

}  // namespace orvanta
