/*
 * Runs the installed fake Java as a real child process and checks what comes back. Each test
 * installs its own copies in temporary folders, starts them with "-version" or with game
 * arguments, and looks at the output, the exit code or the way the program was stopped. Run()
 * serves for programs that end or meet a deadline, Start() for the one killed by hand.
 */
#include "testing/fake_java/fake_java.hpp"

#include <gtest/gtest.h>

#include "base/process.hpp"
#include "testing/support/support.hpp"

namespace orvanta::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FakeJava, AnswersVersionProbe) {
  struct Case {
    std::string name;
    FakeJava behaviour;
    std::string output;
    int code;
  };
  // The "silent" case passes a version line to prove that the probe mode, not an empty list, keeps
  // the output empty.
  std::vector<Case> cases = {
      {"lines",
       {.versionLines = {"openjdk version \"17.0.2\"", "x"}},
       "openjdk version \"17.0.2\"\nx\n",
       0},
      {"silent", {.versionLines = {"ignored"}, .probe = Probe::Silent}, "", 0},
      {"code", {.probe = Probe::Silent, .versionExit = 3}, "", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir("fake-java-" + c.name);
    auto java = InstallFakeJava(dir.path, c.behaviour);
    ASSERT_TRUE(java) << java.error().What();
    auto r = process::Run(Context::Background(), {.program = *java, .args = {"-version"}}, 5s);
    ASSERT_TRUE(r) << r.error().What();
    // The version answer goes to standard error, so this also relies on Run() collecting that
    // stream.
    EXPECT_EQ(r->output, c.output);
    EXPECT_EQ(r->exitCode, c.code);
  }
}

TEST(FakeJava, GarbageAndHang) {
  const TempDir garbageDir("fake-java-garbage"), hangDir("fake-java-hang");
  auto garbage = InstallFakeJava(garbageDir.path, {.probe = Probe::Garbage});
  ASSERT_TRUE(garbage);
  auto r = process::Run(Context::Background(), {.program = *garbage, .args = {"-version"}}, 5s);
  ASSERT_TRUE(r);
  EXPECT_NE(r->output.find("garbage"), std::string::npos);

  auto hang = InstallFakeJava(hangDir.path, {.probe = Probe::Hang});
  ASSERT_TRUE(hang);
  // The program would never end by itself, so the deadline ends the run. Run() still returns a
  // result, with the reason in `stopped`.
  auto h = process::Run(Context::Background(), {.program = *hang, .args = {"-version"}}, 100ms);
  ASSERT_TRUE(h);
  ASSERT_TRUE(h->stopped);
  EXPECT_TRUE(h->stopped->Is(Errc::DeadlineExceeded));
}

TEST(FakeJava, PlaysGameThatExits) {
  const TempDir dirScope("fake-java-game");
  const fs::path& dir = dirScope.path;
  auto java = InstallFakeJava(dir, {.printCwd = true,
                                    .printStdin = true,
                                    .gameLines = {"out 1"},
                                    .gameErrLines = {"err 1"},
                                    .gameExit = 7});
  ASSERT_TRUE(java);
  auto r = process::Run(Context::Background(),
                        {.program = *java, .args = {"-Xmx1G", "a b", ""}, .dir = dir}, 5s);
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->exitCode, 7);
  // The empty third argument prints as the blank line after "a b". "out 1" comes before "err 1"
  // because the program flushes standard output before it writes to standard error.
  EXPECT_EQ(r->output, "-Xmx1G\na b\n\ncwd: " + dir.string() + "\nstdin: null\nout 1\nerr 1\n");
}

TEST(FakeJava, GameStaysUpUntilKilled) {
  const TempDir dir("fake-java-up");
  auto java = InstallFakeJava(dir.path, {});
  ASSERT_TRUE(java);
  const fs::path out = dir.path / "game.log";
  // The program prints and flushes "game" before it settles, so output in the log shows that it is
  // up.
  auto child = process::Start({.program = *java, .args = {"game"}, .output = out});
  ASSERT_TRUE(child);
  // Killed once it is up: under wine a program killed while it starts can
  // leave a helper process behind.
  EXPECT_TRUE(WaitUntil([&] { return HasOutput(out); }));
  EXPECT_FALSE(child->Exited());
  child->Kill();
  auto code = child->Wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, kKilledExitCode);
}

}  // namespace
}  // namespace orvanta::testing
