#include "base/context.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvanta {
namespace {

TEST(Context, CancelReachesChildrenAndEndsSleep) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithTimeout(parent, std::chrono::hours(1));
  EXPECT_FALSE(child.Done());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c();
  });
  auto start = Clock::now();
  Status st = Sleep(child, std::chrono::seconds(30));
  t.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(Errc::Canceled));
  EXPECT_EQ(st.error().What(), "context canceled");
  EXPECT_TRUE(parent.Done());
  cancelChild();
}

TEST(Context, DeadlineEndsSleepAndChildInheritsIt) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(30));
  auto [child, cancelChild] = WithTimeout(ctx, std::chrono::hours(1));
  ASSERT_TRUE(child.Deadline());
  EXPECT_LE(*child.Deadline(), *ctx.Deadline());
  Status st = Sleep(child, std::chrono::seconds(30));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(Errc::DeadlineExceeded));
  EXPECT_EQ(st.error().What(), "context deadline exceeded");
  cancel();
  cancelChild();
}

TEST(Context, ChildOfCancelledParentStartsDoneAndSleepWithoutCancelFinishes) {
  auto [parent, cancel] = WithCancel(Context::Background());
  cancel();
  auto [child, cancelChild] = WithCancel(parent);
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(Sleep(Context::Background(), std::chrono::milliseconds(1)));
  auto [live, cancelLive] = WithCancel(Context::Background());
  EXPECT_TRUE(Sleep(live, std::chrono::milliseconds(1)));
  cancelChild();
  cancelLive();
}

TEST(Context, StopTokenFiresOnCancelAndAtTheDeadline) {
  EXPECT_FALSE(Context::Background().StopToken().stop_possible());

  // A callback registered on a live context runs when it ends, on either path.
  for (bool byDeadline : {false, true}) {
    SCOPED_TRACE(byDeadline ? "deadline" : "cancel");
    auto [parent, cancelParent] =
        byDeadline ? WithTimeout(Context::Background(), std::chrono::milliseconds(30))
                   : WithCancel(Context::Background());
    auto [child, cancelChild] = WithCancel(parent);
    std::mutex mu;
    std::condition_variable_any cv;
    bool called = false;
    std::stop_callback cb(child.StopToken(), [&] {
      std::lock_guard lock(mu);
      called = true;
      cv.notify_all();
    });
    if (!byDeadline) {
      // A 30 ms deadline may already have passed on a busy machine.
      EXPECT_FALSE(called);
      cancelParent();
    }
    std::unique_lock lock(mu);
    // The context's own end wakes this wait long before its bound.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return called; }));
    EXPECT_TRUE(child.Done());
    lock.unlock();
    cancelChild();
    cancelParent();
  }

  // A token taken from an ended context is already stopped.
  auto [done, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_TRUE(done.StopToken().stop_requested());
  auto [expired, cancelExpired] = WithDeadline(Context::Background(), Clock::now());
  EXPECT_TRUE(expired.StopToken().stop_requested());
  EXPECT_TRUE(expired.Err().error().Is(Errc::DeadlineExceeded));
  cancelExpired();
}

// A waiter that the callback wakes returns and drops its callback while the
// callback is still running on the cancelling thread; the drop must wait for
// it and then go on. With GCC 12's semaphores on MinGW that wait could miss
// its wake-up and hang for good.
TEST(Context, DroppingACallbackThatIsStillRunningWaitsForItOnly) {
  for (int i = 0; i < 600; ++i) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;
    std::thread waiter([&, c = ctx] {
      std::stop_callback cb(c.StopToken(), [&] {
        {
          std::lock_guard inner(mu);
          woken = true;
        }
        cv.notify_all();
        // Still inside the callback when the waiter drops it.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      });
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return woken; });
      lock.unlock();
    });
    cancel();
    waiter.join();
    ASSERT_TRUE(woken) << "round " << i;
  }
}

TEST(Context, WaitUntilEndsOnReadyTimeOrContext) {
  std::mutex mu;
  std::condition_variable_any cv;
  bool ready = false;
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::unique_lock lock(mu);
  // Its own time passes.
  EXPECT_FALSE(
      WaitUntil(ctx, cv, lock, Clock::now() + std::chrono::milliseconds(5), [&] { return ready; }));
  std::thread t([&, c = cancel] {
    {
      std::lock_guard l(mu);
      ready = true;
    }
    cv.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    c();
  });
  EXPECT_TRUE(
      WaitUntil(ctx, cv, lock, Clock::now() + std::chrono::hours(1), [&] { return ready; }));
  ready = false;
  EXPECT_FALSE(
      WaitUntil(ctx, cv, lock, Clock::now() + std::chrono::hours(1), [&] { return ready; }));
  EXPECT_TRUE(ctx.Err().error().Is(Errc::Canceled));
  lock.unlock();
  t.join();
}

}  // namespace
}  // namespace orvanta
