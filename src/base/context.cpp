#include "base/context.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvanta {

namespace detail {

struct ContextNode {
  // Cancels this node when its parent stops, by a cancel or a deadline.
  struct FromParent {
    ContextNode* self;
    void operator()() const noexcept { self->source.request_stop(); }
  };

  std::stop_source source;
  Clock::time_point deadline = Clock::time_point::max();  // max: none
  // Held so that an ancestor's deadline timer keeps running for this child.
  std::shared_ptr<ContextNode> parent;
  std::optional<std::stop_callback<FromParent>> fromParent;
  // Stops the source at the deadline; present only when this node's deadline
  // is earlier than its parent's. Destroyed (joined) first.
  std::jthread timer;

  ContextNode() = default;
  ContextNode(const ContextNode&) = delete;
  ContextNode& operator=(const ContextNode&) = delete;
  // No waiter or child can hold this node any more, so stopping it here only
  // ends the timer thread early.
  ~ContextNode() { source.request_stop(); }

  void startTimer() {
    if (Clock::now() >= deadline) {
      source.request_stop();
      return;
    }
    try {
      timer = std::jthread([this] {
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        if (!cv.wait_until(lock, source.get_token(), deadline, [] { return false; }) &&
            !source.stop_requested()) {
          source.request_stop();
        }
      });
    } catch (const std::system_error&) {
      // Without a thread the deadline still shows in Err() and Done() and
      // bounds Sleep; only waiters that rely on the token alone wake late.
    }
  }
};

}  // namespace detail

namespace {

Error canceledError() { return Error("context canceled", Errc::Canceled); }
Error deadlineError() { return Error("context deadline exceeded", Errc::DeadlineExceeded); }

}  // namespace

struct ContextAccess {
  static const std::shared_ptr<detail::ContextNode>& node(const Context& c) { return c.node_; }
  static Context make(std::shared_ptr<detail::ContextNode> n) { return Context(std::move(n)); }
};

Context Context::Background() { return Context(nullptr); }

bool Context::Done() const { return !Err().has_value(); }

Status Context::Err() const {
  if (!node_) return {};
  // A stop caused by an expired ancestor's deadline also reads as a deadline:
  // this node's deadline is never later than its ancestors'.
  if (Clock::now() >= node_->deadline) return Fail(deadlineError());
  if (node_->source.stop_requested()) return Fail(canceledError());
  return {};
}

std::optional<Clock::time_point> Context::Deadline() const {
  if (!node_ || node_->deadline == Clock::time_point::max()) return std::nullopt;
  return node_->deadline;
}

std::stop_token Context::StopToken() const {
  if (!node_) return {};
  return node_->source.get_token();
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto node = std::make_shared<detail::ContextNode>();
  const auto& p = ContextAccess::node(parent);
  const auto parentDeadline = p ? p->deadline : Clock::time_point::max();
  node->deadline = std::min(parentDeadline, deadline);
  if (p) {
    node->parent = p;
    // Runs at once when the parent has already stopped.
    node->fromParent.emplace(p->source.get_token(), detail::ContextNode::FromParent{node.get()});
  }
  if (node->deadline < parentDeadline) node->startTimer();
  std::weak_ptr<detail::ContextNode> weak = node;
  return {ContextAccess::make(node), [weak] {
            if (auto n = weak.lock()) n->source.request_stop();
          }};
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  return WithDeadline(parent, Clock::time_point::max());
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

Status Sleep(const Context& ctx, Clock::duration d) {
  auto until = Clock::now() + d;
  if (auto deadline = ctx.Deadline()) until = std::min(until, *deadline);
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  WaitUntil(ctx, cv, lock, until, [] { return false; });
  lock.unlock();
  return ctx.Err();
}

}  // namespace orvanta
