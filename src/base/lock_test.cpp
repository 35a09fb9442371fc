// Locks across holders: the second waits, gives up when its context ends and
// gets the lock once the first lets go.
#include "base/lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "testing/support/support.hpp"

namespace orvanta::files {
namespace {

using namespace std::chrono_literals;

TEST(FileLock, TheSecondHolderWaitsUntilTheFirstLetsGo) {
  orvanta::testing::TempDir tmp{"lock"};
  const auto path = tmp.path / "a" / "b.lock";
  auto first = TryLock(path);
  ASSERT_TRUE(first && *first) << (first ? "busy" : first.error().What());
  auto busy = TryLock(path);
  ASSERT_TRUE(busy);
  EXPECT_FALSE(*busy);

  auto [ctx, cancel] = WithTimeout(Context::Background(), 50ms);
  auto late = Lock(ctx, path);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(Errc::DeadlineExceeded)) << late.error().What();

  auto waiting = std::async(std::launch::async, [&] { return Lock(Context::Background(), path); });
  first->reset();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  auto second = waiting.get();
  ASSERT_TRUE(second) << second.error().What();
  auto third = TryLock(path);
  ASSERT_TRUE(third);
  EXPECT_FALSE(*third) << "the waiter holds it now";
}

}  // namespace
}  // namespace orvanta::files
