// Cancellation and deadlines handed down to every long operation.
//
// A Context is a cheap, copyable handle. Cancelling a context cancels every
// context derived from it; a derived deadline never lies after its parent's.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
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

}  // namespace orvanta
