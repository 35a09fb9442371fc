/*
 * Runs a fake game as a real child process to check the two ways of starting one: Run, which
 * collects the output and waits under a context and a timeout, and Start, which returns a child to
 * wait for, poll or kill. Each test installs the program in its own temporary folder, with
 * settings that choose what it prints and how it ends. Where no exit code is set, the child keeps
 * running until it is killed.
 */
#include "base/process.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/files.hpp"
#include "testing/fake_java/fake_java.hpp"
#include "testing/support/support.hpp"

namespace orvanta::process {
namespace {

using namespace std::chrono_literals;
using orvanta::testing::FakeJava;
using orvanta::testing::kKilledExitCode;

// A fake game in its own folder under `dir`, behaving as `b`.
std::filesystem::path game(const std::filesystem::path& dir, const FakeJava& b) {
  auto p = orvanta::testing::InstallFakeJava(dir, b);
  EXPECT_TRUE(p) << p.error().What();
  // A failed install is recorded but does not end the test here; the empty path goes on to the
  // caller.
  return p.value_or(std::filesystem::path());
}

TEST(Process, RunCapturesOutputAndExitCode) {
  const testing::TempDir tmp("orvanta-proc");
  const auto program = game(tmp.path, {.printArgs = true,
                                       .printStdin = true,
                                       .gameLines = {"out"},
                                       .gameErrLines = {"err"},
                                       .gameExit = 3});
  auto r = process::Run(Context::Background(), {.program = program, .args = {"a b", "\"q\""}}, 10s);
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->exitCode, 3);
  // Arguments arrive as given; stdin is the null device.
  EXPECT_EQ(r->output, "a b\n\"q\"\nstdin: null\nout\nerr\n");
}

TEST(Process, RunKillsAChildThatOutlivesItsDeadline) {
  const testing::TempDir tmp("orvanta-proc");
  const auto program = game(tmp.path, {.printArgs = false, .gameLines = {"before"}});
  auto start = Clock::now();
  // Long enough for the child to print under wine on a loaded machine.
  auto r = process::Run(Context::Background(), {.program = program}, 2s);
  ASSERT_TRUE(r) << r.error().What();
  // Running out of time is not an error of Run: the result still holds a value, with the reason in
  // `stopped`.
  ASSERT_TRUE(r->stopped);
  EXPECT_TRUE(r->stopped->Is(Errc::DeadlineExceeded));
  EXPECT_EQ(r->output, "before\n");  // what it printed before the kill is kept
  EXPECT_EQ(r->exitCode, kKilledExitCode);
  EXPECT_LT(Clock::now() - start, 8s);

  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  auto c = process::Run(ctx, {.program = program}, 30s);
  // Join before the assertions, since a failed one returns early and destroying a joinable thread
  // ends the whole test program.
  t.join();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->stopped);
  EXPECT_TRUE(c->stopped->Is(Errc::Canceled));
}

TEST(Process, StartWritesToOutputFileInItsFolder) {
  const testing::TempDir tmp("orvanta-proc");
  const std::filesystem::path& dir = tmp.path;
  const auto program = game(
      dir / "bin", {.printArgs = false, .printCwd = true, .gameErrLines = {"oops"}, .gameExit = 7});
  auto log = dir / "game.log";
  // Text already in the file shows that the child's output is appended, not written over it.
  ASSERT_TRUE(files::WriteAtomic(log, "header\n"));
  auto child = Start({.program = program, .dir = dir, .output = log});
  ASSERT_TRUE(child);
  EXPECT_EQ(*child->Wait(), 7);
  // A second Wait must give the stored code again, as the process can be reaped only once.
  EXPECT_EQ(*child->Wait(), 7);
  EXPECT_TRUE(child->Exited());
  EXPECT_EQ(*files::ReadFile(log), "header\ncwd: " + files::FromPath(dir) + "\noops\n");
}

TEST(Process, KillEndsAChildAndMissingProgramFails) {
  const testing::TempDir tmp("orvanta-proc");
  auto child = Start({.program = game(tmp.path, {})});
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->Exited());
  child->Kill();
  EXPECT_EQ(*child->Wait(), kKilledExitCode);
  child->Kill();  // already reaped: no signal to a recycled pid
  // On Windows the first is tried as it stands and the second is looked up in PATH; both fail in
  // Start itself.
  EXPECT_FALSE(Start({.program = "/nonexistent/java"}));
  EXPECT_FALSE(Start({.program = "no-such-program-here"}));
}

}  // namespace
}  // namespace orvanta::process
