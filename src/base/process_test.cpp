#include "base/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "base/files.hpp"
#include "testing/support/support.hpp"

namespace orvanta::process {
namespace {

using namespace std::chrono_literals;

TEST(Process, RunCapturesOutputAndExitCode) {
  auto r = process::Run(
      Context::Background(),
      {.program = "sh", .args = {"-c", "echo out; echo err >&2; read x; echo \"[$x]\"; exit 3"}},
      10s);
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_EQ(r->output, "out\nerr\n[]\n");  // stdin is the null device
}

TEST(Process, RunKillsAChildThatOutlivesItsDeadline) {
  auto start = Clock::now();
  auto r = process::Run(Context::Background(),
                        {.program = "sh", .args = {"-c", "echo before; exec sleep 30"}}, 300ms);
  ASSERT_TRUE(r) << r.error().What();
  ASSERT_TRUE(r->stopped);
  EXPECT_TRUE(r->stopped->Is(Errc::DeadlineExceeded));
  EXPECT_EQ(r->output, "before\n");  // what it printed before the kill is kept
  EXPECT_EQ(r->exitCode, 128 + 9);
  EXPECT_LT(Clock::now() - start, 5s);

  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  auto c = process::Run(ctx, {.program = "sleep", .args = {"30"}}, 30s);
  t.join();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->stopped);
  EXPECT_TRUE(c->stopped->Is(Errc::Canceled));
}

TEST(Process, StartWritesToOutputFileInItsFolder) {
  const testing::TempDir tmp("orvanta-proc");
  const std::filesystem::path& dir = tmp.path;
  auto log = dir / "game.log";
  ASSERT_TRUE(files::WriteAtomic(log, "header\n"));
  auto child = Start({.program = "/bin/sh",
                      .args = {"-c", "pwd; echo oops >&2; exit 7"},
                      .dir = dir,
                      .output = log});
  ASSERT_TRUE(child);
  EXPECT_EQ(*child->Wait(), 7);
  EXPECT_EQ(*child->Wait(), 7);
  EXPECT_TRUE(child->Exited());
  EXPECT_EQ(*files::ReadFile(log), "header\n" + dir.string() + "\noops\n");
}

TEST(Process, KillEndsAChildAndMissingProgramFails) {
  auto child = Start({.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->Exited());
  child->Kill();
  EXPECT_EQ(*child->Wait(), 128 + 9);
  child->Kill();  // already reaped: no signal to a recycled pid
  EXPECT_FALSE(Start({.program = "/nonexistent/java"}));
  EXPECT_FALSE(Start({.program = "no-such-program-here"}));
}

TEST(Process, ChildrenInheritOnlyTheirStandardStreams) {
  // A descriptor the launcher left inheritable, as libraries sometimes do.
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  constexpr int kHigh = 200;
  ASSERT_EQ(::dup2(fd, kHigh), kHigh);
  ::close(fd);
  auto r = process::Run(
      Context::Background(),
      {.program = "sh", .args = {"-c", "[ -e /proc/self/fd/200 ] && echo leaked; true"}}, 10s);
  ::close(kHigh);
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->output, "");
}

}  // namespace
}  // namespace orvanta::process
