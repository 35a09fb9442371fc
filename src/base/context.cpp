#include "base/context.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace orvanta {

namespace detail {

struct ContextNode {
  std::mutex mu;
  std::condition_variable cv;
  bool canceled = false;
  Clock::time_point deadline = Clock::time_point::max();  // max: none
  std::shared_ptr<ContextNode> parent;
  std::vector<std::weak_ptr<ContextNode>> children;

  void cancel() {
    std::vector<std::weak_ptr<ContextNode>> kids;
    {
      std::lock_guard lock(mu);
      if (canceled) return;
      canceled = true;
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& w : kids) {
      if (auto c = w.lock()) c->cancel();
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
  bool canceled;
  {
    std::lock_guard lock(node_->mu);
    canceled = node_->canceled;
  }
  // A cancel caused by an expired parent deadline still reads as a deadline.
  if (Clock::now() >= node_->deadline) return Fail(deadlineError());
  if (canceled) return Fail(canceledError());
  return {};
}

std::optional<Clock::time_point> Context::Deadline() const {
  if (!node_ || node_->deadline == Clock::time_point::max()) return std::nullopt;
  return node_->deadline;
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto node = std::make_shared<detail::ContextNode>();
  const auto& p = ContextAccess::node(parent);
  node->deadline = p ? std::min(p->deadline, deadline) : deadline;
  if (p) {
    node->parent = p;
    std::unique_lock lock(p->mu);
    if (p->canceled) {
      node->canceled = true;
    } else {
      std::erase_if(p->children, [](const auto& w) { return w.expired(); });
      p->children.push_back(node);
    }
  }
  std::weak_ptr<detail::ContextNode> weak = node;
  return {ContextAccess::make(node), [weak] {
            if (auto n = weak.lock()) n->cancel();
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
  const auto& node = ContextAccess::node(ctx);
  if (!node) {
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    cv.wait_until(lock, until, [] { return false; });
    return {};
  }
  if (node->deadline < until) {
    std::unique_lock lock(node->mu);
    node->cv.wait_until(lock, node->deadline, [&] { return node->canceled; });
  } else {
    std::unique_lock lock(node->mu);
    if (node->cv.wait_until(lock, until, [&] { return node->canceled; })) {
      lock.unlock();
      return ctx.Err();
    }
    return {};
  }
  return ctx.Err();
}

}  // namespace orvanta
