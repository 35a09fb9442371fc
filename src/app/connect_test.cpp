// Connect and OpenMods of the App, with the pipeline replaced by a script.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/app_test.hpp"
#include "app/internal.hpp"
#include "base/files.hpp"
#include "testing/fake_java/fake_java.hpp"
#include "testing/fake_site/fake_site.hpp"
#include "testing/support/support.hpp"

namespace orvanta::app {
namespace {

namespace fs = std::filesystem;
using orvanta::testing::Answer;
using orvanta::testing::EnvVar;
using orvanta::testing::FakeSite;

// Inside this unnamed namespace the name hides the equal constant of app_test.hpp. Tests compare
// it whole with the error text, so a changed wording has to be changed in both places.
constexpr char kMemoryMessage[] = "память игры должна быть от 1024 до 8192 МБ с шагом 512";

// Runs a real App against scripted site answers, while the pipeline is a function the test hands
// to signedIn(). Emitted records and the window's closing go into one list, events_, so a test can
// check their order as well as their content.
class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.On(
        "POST", "/api/v1/auth/login",
        Answer{.body =
                   R"({"accessToken":"acc-1","refreshToken":"ref-1","user":{"login":"steve"}})"});
    site_.On("GET", "/api/v1/servers", Answer{.body = R"({"servers":[]})"});
    site_.On("GET", "/api/v1/launcher/auth-config",
             Answer{.body = R"({"microsoftConfigured":true,"clientId":"cid","tenant":"tnt"})"});
    // The address is saved with a trailing slash on purpose: the first test expects the request's
    // API base to equal the plain Url(). Memory is saved as 0, meaning no choice yet, and the Java
    // path is read back from the request.
    ASSERT_TRUE(
        store::SaveSettings(home_, {site_.Url() + "/", "", "/opt/java21", false, 0, false}));
  }

  // A signed-in App whose pipeline is `pipeline`.
  std::unique_ptr<App> signedIn(std::function<Status(const Context&, game::Request)> pipeline,
                                bool login = true) {
    // Both callbacks capture the fixture, so the App must not outlive it; tests keep it in a local
    // variable. They lock because Connect may run on another thread than the one reading the
    // events.
    auto app = std::make_unique<App>(
        Host{.Emit =
                 [this](const std::string& event, const json::Json& value) {
                   std::lock_guard lock(mu_);
                   events_.push_back(event + " " + json::Dump(value));
                 },
             .Close =
                 [this] {
                   std::lock_guard lock(mu_);
                   events_.push_back("close");
                 }},
        Options{.observe = std::chrono::milliseconds(123), .connect = std::move(pipeline)});
    app->startup(Context::Background());
    if (login) {
      // The fake site answers any sign-in with the token "acc-1", which the pipeline's request
      // must later carry.
      EXPECT_TRUE(app->Login("steve", "pw", false));
    }
    return app;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Reads the file afresh, so a test sees what was really written, not what the App holds in
  // memory.
  store::Settings settingsOnDisk() { return store::LoadSettings(home_, "x"); }

  // The members are initialised in this order: home_ is built from tmp_ and homeEnv_ from home_.
  // Moving one above what it uses would read an object that does not exist yet.
  orvanta::testing::TempDir tmp_{"connect-test"};
  // The space and the "$HOME" are literal parts of the folder's name. A path that passed through a
  // shell would be split or expanded and would miss the folder.
  fs::path home_ = tmp_.path / "home dir $HOME";
  EnvVar homeEnv_{"ORVANTA_LAUNCHER_HOME", home_.string()};
  EnvVar dataEnv_{"XDG_DATA_HOME", (tmp_.path / "data").string()};
  FakeSite site_;
  std::mutex mu_;
  std::vector<std::string> events_;
};

TEST_F(ConnectTest, FillsTheRequestForwardsProgressAndClosesAfterSuccess) {
  // Stored before the App starts, so it can reach the request only by way of the disk.
  ASSERT_TRUE(store::SaveSecrets(home_, "", "ms-old"));
  std::optional<game::Request> got;
  std::string secretDuringRun;
  auto app = signedIn([&](const Context&, game::Request req) -> Status {
    // The request lives only as long as the pipeline call, so a copy is kept for the checks after
    // Connect.
    got = req;
    req.OnProgress(game::Progress{.Phase = "prepare", .Message = "Проверяю манифест demo"});
    req.SaveMicrosoft("ms-new");
    // Read while the pipeline is still running: a renewed token has to be on disk at once, not
    // only after the run succeeds.
    secretDuringRun = store::LoadSecrets(home_).value_or(store::Secrets{}).MicrosoftRefresh;
    return {};
  });
  ASSERT_TRUE(app->Connect("demo", 0, true));

  ASSERT_TRUE(got);
  ASSERT_TRUE(got->API);
  EXPECT_EQ(got->API->Base, site_.Url());
  EXPECT_EQ(got->API->Token, "acc-1");
  EXPECT_EQ(got->AccessToken, "acc-1");
  EXPECT_EQ(got->ProfileID, "demo");
  EXPECT_EQ(got->Java21, "/opt/java21");
  // Neither the settings (0) nor the argument (0) names an amount, so the default of 2048 applies.
  EXPECT_EQ(got->MemoryMB, 2048);
  EXPECT_EQ(got->DataRoot, home_);
  EXPECT_EQ(got->Observe, std::chrono::milliseconds(123));
  EXPECT_EQ(got->OS, hostWords().os);
  EXPECT_EQ(got->Arch, hostWords().arch);
  EXPECT_TRUE(got->TechnicalMode);
  EXPECT_EQ(got->Microsoft.ClientID, "cid");
  EXPECT_EQ(got->Microsoft.Tenant, "tnt");
  EXPECT_EQ(got->MicrosoftRefresh, "ms-old");
  EXPECT_EQ(secretDuringRun, "ms-new");

  // Only the first record comes from the pipeline. The App adds "done" and then closes the window
  // once the pipeline returns success.
  std::vector<std::string> want = {
      R"(progress {"phase":"prepare","index":0,"total":0,"path":"","message":"Проверяю манифест demo"})",
      R"(progress {"phase":"done","index":0,"total":0,"path":"","message":"Minecraft запущен"})",
      "close"};
  EXPECT_EQ(events(), want);
  EXPECT_EQ(settingsOnDisk().MemoryMB, 2048);
  EXPECT_TRUE(settingsOnDisk().TechnicalMode);
}

TEST_F(ConnectTest, AFailedRunSendsOneErrorRecordAndFailsWithItsText) {
  auto app = signedIn([&](const Context&, game::Request req) -> Status {
    req.OnProgress(game::Progress{.Phase = "launch", .Message = "Запускаю Minecraft"});
    return Fail("игра завершилась сразу после старта\nlast line");
  });
  auto st = app->Connect("demo", 4096, false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "игра завершилась сразу после старта\nlast line");
  // In these raw strings \n is the two-character JSON escape, while the error text above holds a
  // real line break. There is no "close" here: a failed run leaves the window open.
  std::vector<std::string> want = {
      R"(progress {"phase":"launch","index":0,"total":0,"path":"","message":"Запускаю Minecraft"})",
      R"(progress {"phase":"error","index":0,"total":0,"path":"","message":"игра завершилась сразу после старта\nlast line"})"};
  EXPECT_EQ(events(), want);
  // The attempt's choice is saved although it failed.
  EXPECT_EQ(settingsOnDisk().MemoryMB, 4096);
  EXPECT_EQ(app->State().MemoryMB, 4096);
}

TEST_F(ConnectTest, MemoryIsSettledBeforeAnythingElse) {
  struct Row {
    int64_t saved;
    int64_t argument;
    int64_t want;  // 0: refused
  };
  // A nonzero argument wins over the saved amount, and 2048 stands in when both are 0. 1000 is
  // refused as an argument and as a saved value; 8704 is a multiple of 512 (17 times) but lies
  // above 8192.
  for (const Row& row : {Row{0, 0, 2048}, Row{4096, 0, 4096}, Row{4096, 1536, 1536},
                         Row{0, 1000, 0}, Row{1000, 0, 0}, Row{0, 8704, 0}}) {
    SCOPED_TRACE(std::to_string(row.saved) + " " + std::to_string(row.argument));
    ASSERT_TRUE(store::SaveSettings(home_, {site_.Url(), "", "", false, row.saved, false}));
    // Stays 0 when the pipeline is not called, so one comparison covers both the amount and the
    // refusal.
    int64_t ran = 0;
    auto app = signedIn([&](const Context&, game::Request req) -> Status {
      ran = req.MemoryMB;
      return {};
    });
    // Drops the sign-in's own requests, so the list checked below holds only what Connect sent.
    site_.ClearRequests();
    auto st = app->Connect("demo", row.argument, true);
    EXPECT_EQ(ran, row.want);
    // A refused attempt leaves the file as it was: with 1000 saved, 1000 is still there
    // afterwards.
    EXPECT_EQ(settingsOnDisk().MemoryMB, row.want != 0 ? row.want : row.saved);
    if (row.want == 0) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().What(), kMemoryMessage);
      EXPECT_FALSE(settingsOnDisk().TechnicalMode);
      EXPECT_TRUE(site_.Requests().empty());
    }
  }
  EXPECT_EQ(events().size(), 3u * 2u);  // each run that ran: "done" and "close"
}

TEST_F(ConnectTest, RefusedBeforeThePipeline) {
  bool ran = false;
  auto pipeline = [&](const Context&, game::Request) -> Status {
    ran = true;
    return {};
  };
  auto signedOut = signedIn(pipeline, false);
  auto st = signedOut->Connect("demo", 0, false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "сначала войдите");

  auto app = signedIn(pipeline);
  // Set after the sign-in, which therefore still succeeds; only the configuration request made by
  // Connect is turned down.
  site_.On("GET", "/api/v1/launcher/auth-config", testing::ErrorAnswer(403, "Доступ закрыт"));
  st = app->Connect("demo", 0, false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "Доступ закрыт");
  EXPECT_FALSE(ran);
  // A refusal before the pipeline starts is told by the return value alone, with no error record.
  EXPECT_TRUE(events().empty());
}

// Signing out ends a Connect that waits on the network, and the next sign-in
// connects at once.
TEST_F(ConnectTest, SigningOutEndsARunningConnect) {
  std::promise<void> started;
  std::atomic<int> runs{0};
  auto app = signedIn([&](const Context& ctx, game::Request req) -> Status {
    // Only the first run stalls. The second must return here, because setting the promise twice
    // would throw.
    if (runs++ > 0) return {};
    req.OnProgress(game::Progress{.Phase = "prepare", .Message = "Проверяю манифест demo"});
    started.set_value();
    // Stands for a request that stalls far longer than the test waits.
    if (auto st = Sleep(ctx, std::chrono::seconds(30)); !st) return st;
    req.OnProgress(game::Progress{.Phase = "download", .Message = "too late"});
    return Fail("stalled run ended by itself");
  });
  // Connect blocks, so it gets its own thread. The future is declared after the App and so is
  // destroyed first, waiting for the run to end even when a check returns early.
  auto run = std::async(std::launch::async, [&] { return app->Connect("demo", 0, false); });
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(app->Logout().LoggedIn);
  // The limit of 10 seconds is well below the 30 of the stall, so a result in time means the run
  // was cancelled, not that it ran out.
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the run outlived the sign-out";
  auto st = run.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "подключение прервано: вы вышли");
  // The text is replaced by one for the player, but the error's kind must still say cancelled.
  EXPECT_TRUE(st.error().Is(Errc::Canceled));
  // The page has moved on: no error record reaches it.
  std::vector<std::string> want = {
      R"(progress {"phase":"prepare","index":0,"total":0,"path":"","message":"Проверяю манифест demo"})"};
  EXPECT_EQ(events(), want);

  ASSERT_TRUE(app->Login("steve", "pw", false));
  EXPECT_TRUE(app->Connect("demo", 0, false));
  EXPECT_EQ(runs.load(), 2);
}

// Waits (boundedly) for a file the fake file manager writes.
bool appears(const fs::path& file) {
  // At most 500 waits of 10 ms, about 5 seconds; the last look after the loop decides.
  for (int i = 0; i < 500 && !fs::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fs::exists(file);
}

// The file manager is found through PATH and gets the folder as its single
// argument, with no shell between, and nobody waits for it.
TEST_F(ConnectTest, OpenModsStartsTheFileManagerOnTheFolder) {
  const fs::path said = tmp_.path / "said";
  // The program's own suffix (".exe" on Windows) makes it one PATH finds.
  const std::string name =
      std::string(fileManager()) + orvanta::testing::FakeJavaProgram().extension().string();
  const orvanta::testing::FakeJava staysUp{.printArgs = false, .argsFile = files::FromPath(said)};
  ASSERT_TRUE(orvanta::testing::InstallFakeJava(tmp_.path / "bin", staysUp, name));
  std::optional<EnvVar> path;
  // PATH holds nothing but this folder, so a real file manager on the machine cannot be started by
  // mistake.
  path.emplace("PATH", (tmp_.path / "bin").string());

  const fs::path folder = tmp_.path / "a folder $HOME & more";
  auto opener = openFolder(Context::Background(), folder, std::chrono::milliseconds(0));
  ASSERT_TRUE(opener) << opener.error().What();
  EXPECT_TRUE(appears(said));
  EXPECT_FALSE(opener->Exited()) << "handed back only once the file manager ended";
  opener->Kill();
  (void)opener->Wait();
  EXPECT_EQ(orvanta::testing::ReadAll(said), files::FromPath(folder) + "\n");
  // Without this, the next wait would be satisfied at once by the file the first opener wrote.
  fs::remove(said);

  // The App's own file managers end by themselves: none outlives the test.
  orvanta::testing::FakeJava ends = staysUp;
  ends.gameExit = 0;
  ASSERT_TRUE(orvanta::testing::InstallFakeJava(tmp_.path / "bin2", ends, name));
  path.reset();
  path.emplace("PATH", (tmp_.path / "bin2").string());
  App app;
  app.startup(Context::Background());
  // A folder with a space and shell characters stays one argument.
  ASSERT_TRUE(app.OpenMods("my-server_1"));
  fs::path mods = home_ / "instances" / "my-server_1" / "mods";
  // Nothing in the test made this folder, so OpenMods has to create it before opening it.
  EXPECT_TRUE(fs::is_directory(mods));
  EXPECT_TRUE(appears(said));
  EXPECT_EQ(orvanta::testing::ReadAll(said), files::FromPath(mods) + "\n");

  auto bad = app.OpenMods("../x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().What(), "некорректный идентификатор профиля");
  EXPECT_FALSE(fs::exists(home_ / "instances" / "x"));

  // With no file manager to be found, the failure to start one must be returned to the caller.
  EnvVar nowhere("PATH", (tmp_.path / "empty").string());
  EXPECT_FALSE(app.OpenMods("other"));
}

}  // namespace
}  // namespace orvanta::app
