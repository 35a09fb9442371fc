// The per-instance lock on Windows: a byte-range lock that a second taker
// meets at once and that the started game does not keep.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/process.hpp"
#include "game/internal.hpp"
#include "testing/fake_java/fake_java.hpp"
#include "testing/support/support.hpp"

namespace orvanta::game {
namespace {

namespace t = orvanta::testing;

TEST(InstanceLockTest, SecondLockFailsAtOnceAndTheGameDoesNotKeepIt) {
  const t::TempDir tmp{"lock"};
  const std::filesystem::path inst = tmp.path / "instances" / "p1";
  auto game = t::InstallFakeJava(tmp.path / "jdk" / "bin", {.printArgs = false}, "java.exe");
  ASSERT_TRUE(game) << game.error().What();
  std::optional<process::Child> child;
  {
    auto held = lockInstance(inst);
    ASSERT_TRUE(held) << held.error().What();
    // Would wait forever without the fail-at-once flag.
    auto again = lockInstance(inst);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().What(), kBusyMessage);
    auto started = process::Start({.program = *game, .dir = inst});
    ASSERT_TRUE(started) << started.error().What();
    child = *started;
  }
  // Released with the holder, although the game it started still runs.
  EXPECT_FALSE(child->Exited());
  auto after = lockInstance(inst);
  EXPECT_TRUE(after) << after.error().What();
  child->Kill();
  (void)child->Wait();
}

}  // namespace
}  // namespace orvanta::game
