/*
 * Runs Start, Confirm and Stop against a fake Java that prints, delays and exits as each test
 * asks, and checks tailFile and logName on their own. Where a test keeps its Running to the end, a
 * Reaper kills the game even if an assertion returns early. Errors that carry the log tail are
 * compared in full once the game has ended by itself; the log of a live game is polled with
 * waitForLog, because its output arrives at its own pace.
 */
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <thread>

#include "mclaunch/internal.hpp"
#include "mclaunch/mclaunch.hpp"
#include "testing/fake_java/fake_java.hpp"
#include "testing/support/support.hpp"

namespace orvanta::mclaunch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvanta::testing::FakeJava;
using orvanta::testing::InstallFakeJava;
using orvanta::testing::ReadAll;
using orvanta::testing::TempDir;
using orvanta::testing::WriteAll;

// Waits (bounded) until the game has written `needle` into its log.
std::string waitForLog(const fs::path& log, const std::string& needle) {
  // The last text read is returned even when 5 s pass without the needle, so a failed comparison
  // shows what the log did hold.
  std::string text;
  orvanta::testing::WaitUntil(
      [&] {
        text = ReadAll(log);
        return text.find(needle) != std::string::npos;
      },
      5s);
  return text;
}

// Kills the game when a test leaves early.
struct Reaper {
  // Locals go in reverse order: declared after the TempDir and the Running, the Reaper kills the
  // game while both still exist.
  const Running& r;
  ~Reaper() { Stop(r); }
};

TEST(Start, GameThatStaysUpIsConfirmedAndLogsBehindAMaskedHeader) {
  const TempDir dirScope("mclaunch-up");
  const fs::path& dir = dirScope.path;
  // The space in the folder name checks that the Java path reaches the system as one piece.
  auto java = InstallFakeJava(dir / "my jdk",
                              {.printCwd = true, .printStdin = true, .gameLines = {"ready"}});
  ASSERT_TRUE(java) << java.error().What();
  const fs::path game = dir / "inst" / "game";
  const Command cmd{.Java = java->string(),
                    .Args = {"-Xms512M", "--accessToken", "s3cret-token", "--userType", "a b"},
                    .Dir = game.string()};
  auto r = Start(cmd);
  ASSERT_TRUE(r) << r.error().What();
  Reaper reaper{*r};

  EXPECT_TRUE(Confirm(Context::Background(), *r, 100ms));
  EXPECT_FALSE(r->Cmd.Exited());

  const fs::path log = r->LogPath;
  EXPECT_EQ(log.parent_path(), game / "logs");
  EXPECT_TRUE(std::regex_match(log.filename().string(), std::regex(R"(launch-\d{8}-\d{6}\.log)")));
  const std::string text = waitForLog(log, "ready\n");
  // The game prints its arguments as it received them: `a b` arrives as one argument, and the
  // token stands unmasked in the file, since game output is masked only in the tail that Confirm
  // reports.
  EXPECT_EQ(text, "command: '" + java->string() +
                      "' -Xms512M --accessToken '***' --userType 'a b'\n\n"
                      "-Xms512M\n--accessToken\ns3cret-token\n--userType\na b\n"
                      "cwd: " +
                      game.string() + "\nstdin: null\nready\n");

  // A game killed later is reported with its status and the log tail.
  Stop(*r);
  // Stop does not wait for the exit. Confirm does, and returns as soon as the watcher records it,
  // so the 5 s are only a ceiling.
  auto late = Confirm(Context::Background(), *r, 5s);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().What().starts_with("игра завершилась во время запуска: exit status " +
                                              std::to_string(orvanta::testing::kKilledExitCode) +
                                              "\ncommand: "))
      << late.error().What();
}

// A game that prints its arguments puts the token into its output; what the
// player is shown of the log has it masked.
TEST(Confirm, TheLogTailHidesTheSessionToken) {
  const TempDir dirScope("mclaunch-mask");
  const fs::path& dir = dirScope.path;
  auto java = InstallFakeJava(
      dir / "jdk", {.printArgs = true, .gameLines = {"token=s3cret-token-1 again"}, .gameExit = 1});
  ASSERT_TRUE(java) << java.error().What();
  const Command cmd{.Java = java->string(),
                    .Args = {"--username", "steve", "--accessToken", "s3cret-token-1"},
                    .Dir = (dir / "game").string()};
  auto r = Start(cmd);
  ASSERT_TRUE(r) << r.error().What();
  Reaper reaper{*r};
  auto st = Confirm(Context::Background(), *r, 10s);
  ASSERT_FALSE(st);
  // The token occurs twice in the game's output, once as a printed argument and once in the middle
  // of a line; both are masked and the text around them stays.
  EXPECT_EQ(st.error().What(),
            "игра завершилась во время запуска: exit status 1\n"
            "command: '" +
                java->string() +
                "' --username steve --accessToken '***'\n\n"
                "--username\nsteve\n--accessToken\n***\ntoken=*** again");
}

TEST(Confirm, GameThatEndsInsideTheWindowFailsWithTheLogTail) {
  std::vector<std::string> forty;
  for (int i = 1; i <= 40; ++i) forty.push_back("line " + std::to_string(i));
  std::string last30;
  for (int i = 11; i <= 40; ++i) last30 += (i > 11 ? "\n" : "") + forty[i - 1];
  struct Case {
    std::string name;
    FakeJava game;
    std::chrono::milliseconds window;
    std::string want;  // "JAVA" stands for the Java path
    // What() of the wrapped error; empty when the failure must have no cause, as with exit code 0.
    std::string cause;
  };
  // The zero and negative windows go with a game that lives for 300 ms. If they were taken
  // literally, Confirm would find it alive and succeed, so the failure shows that the longer
  // default applied. Their expected text ends in a newline because the blank header line is kept
  // as an empty last line.
  const std::vector<Case> cases = {
      {"exit 1 after three lines",
       {.printArgs = false, .gameLines = {"one", "two"}, .gameErrLines = {"three"}, .gameExit = 1},
       10s,
       "игра завершилась во время запуска: exit status 1\n"
       "command: 'JAVA' -Xms512M --accessToken '***'\n\none\ntwo\nthree",
       "exit status 1"},
      {"exit 0",
       {.printArgs = false, .gameLines = {"bye"}, .gameExit = 0},
       10s,
       "игра завершилась сразу после старта\ncommand: 'JAVA' -Xms512M --accessToken '***'\n\nbye",
       ""},
      {"long log keeps its last 30 lines",
       {.printArgs = false, .gameLines = forty, .gameExit = 2},
       10s,
       "игра завершилась во время запуска: exit status 2\n" + last30,
       "exit status 2"},
      {"zero window is not zero",
       {.printArgs = false, .delayMs = 300, .gameExit = 3},
       0ms,
       "игра завершилась во время запуска: exit status 3\n"
       "command: 'JAVA' -Xms512M --accessToken '***'\n",
       "exit status 3"},
      {"negative window is not zero",
       {.printArgs = false, .delayMs = 300, .gameExit = 4},
       -5ms,
       "игра завершилась во время запуска: exit status 4\n"
       "command: 'JAVA' -Xms512M --accessToken '***'\n",
       "exit status 4"},
  };
  const TempDir dirScope("mclaunch-early");
  const fs::path& dir = dirScope.path;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case keeps the fakes and their logs apart: log names go down to the second
    // only, and two cases can start within the same one.
    const fs::path jdk = dir / ("jdk" + std::to_string(++n));
    auto java = InstallFakeJava(jdk, c.game);
    ASSERT_TRUE(java);
    auto r = Start({.Java = java->string(),
                    .Args = {"-Xms512M", "--accessToken", "tok"},
                    .Dir = (jdk / "game").string()});
    ASSERT_TRUE(r) << r.error().What();
    Reaper reaper{*r};
    auto st = Confirm(Context::Background(), *r, c.window);
    ASSERT_FALSE(st);
    std::string want = c.want;
    if (auto at = want.find("JAVA"); at != std::string::npos) want.replace(at, 4, java->string());
    EXPECT_EQ(st.error().What(), want);
    if (c.cause.empty()) {
      EXPECT_EQ(st.error().Cause(), nullptr);
    } else {
      ASSERT_NE(st.error().Cause(), nullptr);
      EXPECT_EQ(st.error().Cause()->What(), c.cause);
    }
  }
}

TEST(Confirm, CancelledContextLeavesTheGameRunning) {
  const TempDir dirScope("mclaunch-cancel");
  const fs::path& dir = dirScope.path;
  auto java = InstallFakeJava(dir, {.printArgs = false, .gameLines = {"ready"}});
  ASSERT_TRUE(java);
  auto r = Start({.Java = java->string(), .Args = {"-Xms512M"}, .Dir = (dir / "g").string()});
  ASSERT_TRUE(r) << r.error().What();
  Reaper reaper{*r};
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled once the game is up, so the game the reaper kills is not still
  // starting (under wine that leaves a console host behind).
  std::thread later([cancel = cancel, log = r->LogPath] {
    (void)waitForLog(log, "ready\n");
    cancel();
  });
  // Longer than the 5 s limit in waitForLog, so the cancel comes inside the window even if the
  // line never appears.
  auto st = Confirm(ctx, *r, 10s);
  // Joined before the assertions: a failed ASSERT returns at once, and destroying a thread that is
  // still joinable ends the program.
  later.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(Errc::Canceled));
  EXPECT_FALSE(r->Cmd.Exited());
}

TEST(Confirm, DefaultWindowIsFourSecondsAndLongerThanAShortOne) {
  EXPECT_EQ(kObservationWindow, 4s);
  const TempDir dirScope("mclaunch-window");
  const fs::path& dir = dirScope.path;
  auto java = InstallFakeJava(dir, {});
  ASSERT_TRUE(java);
  auto r = Start({.Java = java->string(), .Args = {"-Xms512M"}, .Dir = (dir / "g").string()});
  ASSERT_TRUE(r) << r.error().What();
  Reaper reaper{*r};
  // A 300 ms window ends inside a 1 s deadline; the default one does not.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 1s);
  EXPECT_TRUE(Confirm(ctx, *r, 300ms));
  // Both calls share the one deadline. The first has about 700 ms left of it against a window of 4
  // s and so runs into it; the second starts with the deadline already past.
  for (auto window : {0ms, -5ms}) {
    auto st = Confirm(ctx, *r, window);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(Errc::DeadlineExceeded)) << st.error().What();
  }
  cancel();
}

TEST(Start, DroppingTheLastRunningEndsTheWatchNotTheGame) {
  const TempDir dirScope("mclaunch-drop");
  const fs::path& dir = dirScope.path;
  auto java = InstallFakeJava(dir, {.printArgs = false, .gameLines = {"ready"}});
  ASSERT_TRUE(java);
  // This copy of the Child outlives the Running, so the test can ask whether the game still runs
  // and then kill it itself.
  std::optional<process::Child> game;
  {
    auto r = Start({.Java = java->string(), .Args = {"-Xms512M"}, .Dir = (dir / "g").string()});
    ASSERT_TRUE(r) << r.error().What();
    game = r->Cmd;
    // Killed while still starting, a game under wine leaves a console host
    // behind that holds the test's output open.
    EXPECT_NE(waitForLog(r->LogPath, "ready\n").find("ready\n"), std::string::npos);
    const auto start = Clock::now();
    r = Fail("dropped");  // joins the watcher, which must not wait for the game
    EXPECT_LT(Clock::now() - start, 2s);
  }
  EXPECT_FALSE(game->Exited());
  game->Kill();
  EXPECT_EQ(*game->Wait(), orvanta::testing::kKilledExitCode);
}

TEST(Start, Failures) {
  const TempDir dirScope("mclaunch-fail");
  const fs::path& dir = dirScope.path;

  auto none = Start({.Java = "", .Args = {"-Xms512M"}, .Dir = (dir / "empty").string()});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().What(), "не выбрана Java");
  EXPECT_FALSE(fs::exists(dir / "empty"));

  const fs::path game = dir / "missing";
  auto missing = Start({.Java = (dir / "no" / "java").string(),
                        .Args = {"-Xms512M", "--accessToken", "t"},
                        .Dir = game.string()});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().What().starts_with("не удалось запустить процесс: "));
  ASSERT_NE(missing.error().Cause(), nullptr);
  // The log is written before the process is started, so a Java that cannot be run still leaves
  // one log, holding the header alone.
  std::vector<fs::path> logs(fs::directory_iterator(game / "logs"), {});
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(ReadAll(logs[0]),
            "command: '" + (dir / "no" / "java").string() + "' -Xms512M --accessToken '***'\n\n");

  // A regular file where a parent folder is needed makes MakeDirs fail, so the error names the
  // path and does not speak of starting a process.
  WriteAll(dir / "file", "x");
  auto blocked = Start({.Java = "java", .Args = {}, .Dir = (dir / "file" / "game").string()});
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().What().starts_with("не удалось запустить процесс"));
  EXPECT_NE(blocked.error().What().find("file"), std::string::npos);
}

TEST(TailFile, LastLines) {
  const TempDir dirScope("mclaunch-tail");
  const fs::path& dir = dirScope.path;
  struct Case {
    std::string name;
    std::string content;
    size_t n;
    std::string want;
  };
  // Reading goes from the top, so the over-long line also hides the c after it, and only a and b
  // are returned. The limit itself is allowed: 1 << 20 bytes of y are read, while one byte more of
  // x is not. Empty lines use up the count: of a, two empty lines and b, n = 3 drops only a.
  const std::vector<Case> cases = {
      {"empty", "", 30, ""},
      {"final newline starts no line", "a\nb\n", 30, "a\nb"},
      {"last line without newline", "a\nb", 30, "a\nb"},
      {"carriage returns go", "a\r\nb\r\nc\r", 30, "a\nb\nc"},
      {"empty lines count", "a\n\n\nb\n", 3, "\n\nb"},
      {"only the last n", "1\n2\n3\n4\n5\n", 2, "4\n5"},
      {"stops at an over-long line", "a\nb\n" + std::string((1 << 20) + 1, 'x') + "\nc\n", 30,
       "a\nb"},
      {"a 1 MiB line is read", std::string(1 << 20, 'y') + "\nc\n", 1, "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(dir / "log", c.content);
    EXPECT_EQ(tailFile(dir / "log", c.n), c.want);
  }
  EXPECT_EQ(tailFile(dir / "absent", 30), "");
  // A folder yields no lines, whether opening it fails or only reading from it does.
  EXPECT_EQ(tailFile(dir, 30), "");
}

TEST(LogName, SortsByLocalTime) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 give 2024 and 01; the single digits
  // below must come out padded to two.
  t.tm_year = 124;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 3;
  t.tm_min = 4;
  t.tm_sec = 5;
  EXPECT_EQ(logName(t), "launch-20240102-030405.log");
}

}  // namespace
}  // namespace orvanta::mclaunch
