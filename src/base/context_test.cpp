#include "base/context.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvanta
