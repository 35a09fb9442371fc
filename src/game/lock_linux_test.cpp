// The per-instance lock on Linux: an flock(2) lock other processes see.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/process.hpp"
#include "game/internal.hpp"
#include "testing/support/support.hpp"

namespace orvanta::game {
namespace {

namespace fs = std::filesystem;
namespace t = orvanta::testing;
using namespace std::chrono_literals;

TEST(InstanceLockTest, HeldAgainstOtherProcessesUntilReleased) {
  t::TempDir tmp{"lock"};
  const fs::path inst = tmp.path / "instances" / "p1";
  // util-linux's flock(1) stands in for a second launcher process.
  auto other = [&] {
    return process::Run(Context::Background(),
                        {.program = "flock", .args = {"-n", (inst / kLockName).string(), "true"}},
                        5000ms);
  };
  {
    auto held = lockInstance(inst);
    ASSERT_TRUE(held) << held.error().What();
    auto again = lockInstance(inst);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().What(), kBusyMessage);
    auto run = other();
    if (!run) GTEST_SKIP() << "no flock program: " << run.error().What();
    EXPECT_NE(run->exitCode, 0);
  }
  auto run = other();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exitCode, 0);
  EXPECT_TRUE(lockInstance(inst));
}

}  // namespace
}  // namespace orvanta::game
