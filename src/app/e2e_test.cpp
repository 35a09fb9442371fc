// End to end: the App against the local community site, real downloads over
// loopback, the real Java runtime install and the fake java as the game.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "base/digest.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "client/client.hpp"
#include "devsite/devsite.hpp"
#include "devsite/platform.hpp"
#include "game/internal.hpp"
#include "testing/fake_java/fake_java.hpp"
#include "testing/fake_microsoft/fake_microsoft.hpp"
#include "testing/support/support.hpp"

namespace orvanta::app {
namespace {

namespace fs = std::filesystem;
using orvanta::testing::EnvVar;
using orvanta::testing::FakeMicrosoft;
using orvanta::testing::ReadAll;

// The demo game quits by itself well after the observation window, so no
// test leaves a game behind.
constexpr auto kObserveInTests = std::chrono::milliseconds(300);
// Ten times the observation window of 300 ms, so the game is still alive when the watch ends.
// Tests that wait for games to finish derive their limit from it: 3 * 3000 ms is 9 seconds.
constexpr int kGameLifetimeMs = 3000;
// Relative to the server's instance folder. The same text selects the file for a site fault, finds
// it in the manifest and begins the expected error messages.
const std::string kBigFile = "versions/1.20.1/1.20.1.jar";

// Each test gets its own home folder and site, while the generated build is shared by the whole
// suite. A test first sets url_, usually through startSite(), then calls launcher() for each
// simulated run; what that run reported is read back through progress(), phases() and messages().
class EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held by a plain pointer so that TearDownTestSuite decides when the folder goes, rather than
    // the destruction of static objects at exit.
    build_ = new orvanta::testing::TempDir("e2e-build");
    auto st = devsite::GenerateDemo(build_->path,
                                    devsite::DemoOptions{.fakeJava = devsite::DefaultFakeJava(),
                                                         .microsoftClientId = "client-id",
                                                         .gameLifetimeMs = kGameLifetimeMs});
    ASSERT_TRUE(st) << st.error().What();
  }
  static void TearDownTestSuite() {
    delete build_;
    build_ = nullptr;
  }

  void startSite() {
    auto site = devsite::Site::Start(devsite::Options{.build = build_->path});
    ASSERT_TRUE(site) << site.error().What();
    site_ = std::move(*site);
    // Kept apart from site_ because the first test talks to a site in another process and leaves
    // site_ empty.
    url_ = site_->Url();
  }

  // A new launcher run: a fresh App, started with `ctx`, signed in.
  std::unique_ptr<App> launcher(
      const Context& ctx = Context::Background(), std::string java21 = "",
      std::function<Status(const Context&, game::Request)> pipeline = {}) {
    // Written anew for each run and before the App exists, so the memory and technical mode an
    // earlier Connect saved do not carry over. Other files under the home folder stay, and that is
    // what the tests of a second run rely on.
    EXPECT_TRUE(store::SaveSettings(home_, {url_, "", java21, false, 0, false}));
    auto app = std::make_unique<App>(
        Host{.Emit =
                 [this](const std::string&, const json::Json& value) {
                   std::lock_guard lock(mu_);
                   progress_.push_back(value);
                 },
             .Close =
                 [this] {
                   std::lock_guard lock(mu_);
                   closed_++;
                 }},
        Options{
            .observe = observe_, .microsoft = microsoftEndpoints_, .connect = std::move(pipeline)});
    app->startup(ctx);
    auto view = app->Login("demo", "demo", false);
    EXPECT_TRUE(view) << view.error().What();
    std::lock_guard lock(mu_);
    // Clears what earlier runs and this sign-in reported, so the records and the close count
    // belong to the next Connect alone. Messages of a previous run have to be read before
    // launcher() is called again.
    progress_.clear();
    closed_ = 0;
    return app;
  }

  std::vector<json::Json> progress() {
    std::lock_guard lock(mu_);
    return progress_;
  }
  // The phases in arrival order, repeats folded.
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (const auto& p : progress()) {
      std::string phase = p["phase"];
      // "done" is exempt from the folding because the pipeline and the App each send one. For
      // example, download, download, done, done becomes download, done, done.
      if (out.empty() || out.back() != phase || phase == "done") out.push_back(phase);
    }
    return out;
  }
  std::vector<std::string> messages(const std::string& phase) {
    std::vector<std::string> out;
    for (const auto& p : progress()) {
      if (p["phase"] == phase) out.push_back(p["message"]);
    }
    return out;
  }

  // Signs in with a client of its own, so the answer does not depend on the App under test. The
  // requests it makes do land in the site's log, which matters to a test that counts requests.
  manifest::Manifest siteManifest(const std::string& id) {
    client::Client anon{.Base = url_};
    auto tokens = anon.Login(Context::Background(), "demo", "demo");
    EXPECT_TRUE(tokens);
    auto reply =
        anon.WithToken(tokens ? tokens->AccessToken : "")
            .Manifest(Context::Background(), id, std::string(devsite::ThisPlatform().os), "amd64");
    EXPECT_TRUE(reply.Manifest) << reply.Manifest.error().What();
    // A failed request has already been recorded as a test failure; the empty manifest only lets
    // the caller go on without reading a missing value.
    return reply.Manifest.value_or(manifest::Manifest{});
  }

  fs::path instance(const std::string& id) { return home_ / "instances" / id; }

  // Every ".part" file left under the home folder.
  std::vector<fs::path> partFiles() { return orvanta::testing::PartFiles(home_); }

  // The first line of the newest launch log of a server.
  std::string newestLog(const std::string& id) {
    // The newest is the one with the greatest file name, not the latest write time, so this relies
    // on log names sorting in the order of the runs. The whole text of the file is returned. A
    // missing logs folder makes the iterator throw.
    fs::path newest;
    for (const auto& e : fs::directory_iterator(instance(id) / "logs")) {
      if (newest.empty() || e.path().filename() > newest.filename()) newest = e.path();
    }
    return ReadAll(newest);
  }

  // Site requests whose path starts with one of the prefixes.
  size_t requestsTo(std::initializer_list<std::string_view> prefixes) {
    // A request is counted once for each prefix it matches, so the prefixes given should not
    // overlap. Needs startSite() to have run, since it reads site_.
    size_t n = 0;
    for (const auto& r : site_->Requests()) {
      for (auto p : prefixes) n += r.path.starts_with(p) ? 1 : 0;
    }
    return n;
  }

  static orvanta::testing::TempDir* build_;
  orvanta::testing::TempDir tmp_{"e2e"};
  fs::path home_ = tmp_.path / "home";
  EnvVar homeEnv_{"ORVANTA_LAUNCHER_HOME", home_.string()};
  EnvVar dataEnv_{"XDG_DATA_HOME", (tmp_.path / "data").string()};
  std::unique_ptr<devsite::Site> site_;
  std::string url_;
  // This and observe_ are read when launcher() builds the App, so a test has to change them before
  // that call.
  mcauth::Endpoints microsoftEndpoints_;
  std::chrono::milliseconds observe_ = kObserveInTests;
  std::mutex mu_;
  std::vector<json::Json> progress_;
  int closed_ = 0;
};

orvanta::testing::TempDir* EndToEnd::build_ = nullptr;

// The site runs as a real process here; its request log is read from its file.
TEST_F(EndToEnd, NormalRunThenASecondRunDownloadsNothing) {
  fs::path out = tmp_.path / "devsite.out", log = tmp_.path / "devsite.log";
  // Port 0 lets the system pick a free port, so parallel runs do not collide. The address actually
  // used is then read from the first line the process prints.
  auto child = process::Start(process::Invocation{
      .program = DEVSITE_PROGRAM,
      .args = {"--build", build_->path.string(), "--port", "0", "--log", log.string()},
      .output = out});
  ASSERT_TRUE(child) << child.error().What();
  // Ends the site process on every way out of the test, including an ASSERT that returns early,
  // and waits for it so that it is not left behind.
  struct Stop {
    process::Child c;
    ~Stop() {
      c.Kill();
      (void)c.Wait();
    }
  } stop{*child};
  // Waits up to about 10 seconds for a complete line. Looking for the line break matters: a partly
  // written line could yield an address with its port cut short.
  for (int i = 0; i < 1000 && ReadAll(out).find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string first = ReadAll(out);
  ASSERT_TRUE(first.starts_with("http://127.0.0.1:")) << first;
  // Windows' text-mode output ends the line with "\r\n".
  url_ = first.substr(0, first.find_first_of("\r\n"));

  // A mod the build does not list, put there by hand.
  orvanta::testing::WriteAll(instance("demo") / "mods" / "stray.jar", "old mod");

  auto app = launcher();
  auto st = app->Connect("demo", 0, false);
  ASSERT_TRUE(st) << st.error().What();

  manifest::Manifest m = siteManifest("demo");
  // An empty list would make the loop below pass without checking a single file.
  ASSERT_FALSE(m.files.empty());
  for (const auto& f : m.files) {
    auto sum = digest::FileSha256(instance("demo") / f.path);
    ASSERT_TRUE(sum) << f.path;
    EXPECT_EQ(*sum, f.sha256) << f.path;
  }
  // The mods folder has to match the build, so a file the manifest does not list is removed from
  // it.
  EXPECT_FALSE(fs::exists(instance("demo") / "mods" / "stray.jar"));
  const devsite::DemoPlatform platform = devsite::ThisPlatform();
  EXPECT_TRUE(fs::exists(instance("demo") / "natives" / std::string(platform.nativeLib)));
  // The archive's metadata folder must not be unpacked along with the native libraries.
  EXPECT_FALSE(fs::exists(instance("demo") / "natives" / "META-INF"));
  // The folder's name joins the Java version, the system and the processor; with "linux" as the
  // system's word it is java-17-linux-amd64.
  fs::path runtime = home_ / "runtimes" / ("java-17-" + std::string(platform.os) + "-amd64");
  // The marker holds the digest the manifest gives for the runtime, which ties the unpacked folder
  // to that exact archive.
  EXPECT_EQ(ReadAll(runtime / ".sha256"), m.runtime->sha256);
  EXPECT_TRUE(fs::exists(home_ / "manifests" / "demo.json"));

  // The launch log names the command but never the session token.
  std::string launchLog = newestLog("demo");
  std::string header = launchLog.substr(0, launchLog.find('\n'));
  EXPECT_TRUE(header.starts_with(
      "command: '" + (runtime / "jdk-17.0.2+8" / "bin" / std::string(platform.java)).string() +
      "' -Xms512M"))
      << header;
  std::smatch token;
  // The option itself must be in the logged command, so the next check looks at a real value and
  // does not pass merely because the option is missing. That value must not be 32 hexadecimal
  // digits, the form this test takes a session token to have.
  ASSERT_TRUE(std::regex_search(header, token, std::regex("--accessToken (\\S+)")));
  EXPECT_FALSE(std::regex_match(token[1].str(), std::regex("[0-9a-f]{32}"))) << header;
  EXPECT_NE(launchLog.find("[Orvanta demo] Minecraft 1.20.1"), std::string::npos);

  // The records in pipeline order, then the App's own, then the window closes.
  std::vector<std::string> want = {"prepare", "download", "java", "auth", "launch", "done", "done"};
  EXPECT_EQ(phases(), want);
  auto all = progress();
  EXPECT_EQ(all.front()["message"], "Проверяю манифест demo");
  EXPECT_EQ(all.back()["message"], "Minecraft запущен");
  EXPECT_EQ(messages("download").front(), "Сверяю файлы сборки");
  EXPECT_EQ(messages("java"), std::vector<std::string>{"Скачиваю Java 17 с сайта"});
  EXPECT_EQ(messages("auth"), std::vector<std::string>{"Демо-вход: игровой профиль выдан сайтом"});
  EXPECT_EQ(closed_, 1);

  // The next run finds everything in place: not one file from the site.
  auto countFiles = [&] {
    size_t n = 0;
    std::string lines = ReadAll(log);
    for (size_t at = 0; (at = lines.find("GET /files/", at)) != std::string::npos; ++at) ++n;
    for (size_t at = 0; (at = lines.find("GET /runtimes/", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  size_t before = countFiles();
  // At least one request for each file of the build, and one more for the Java runtime.
  EXPECT_GE(before, m.files.size() + 1);
  auto again = launcher();
  ASSERT_TRUE(again->Connect("demo", 0, false));
  EXPECT_EQ(countFiles(), before);
  for (const auto& msg : messages("download")) {
    // On the second run the download phase may only compare files or report them unchanged; any
    // message about fetching one fails here.
    EXPECT_TRUE(msg == "Сверяю файлы сборки" || msg.starts_with("Без изменений ")) << msg;
  }
  EXPECT_NE(ReadAll(log).find("GET /api/v1/launcher/manifest/demo 200 "), std::string::npos);
}

// The site prepares the build and first asks the launcher to slow down; the
// pipeline's waits are recorded instead of waited.
TEST_F(EndToEnd, WaitsWhileTheSitePreparesTheBuild) {
  startSite();
  site_->Throttle(1);
  std::vector<Clock::duration> waits;
  // Returns at once, but still reports a cancelled context, so the pipeline sees what a real wait
  // would tell it. Otherwise the recorded waits would add up to 21 seconds.
  game::Clocks clocks{.sleep = [&](const Context& ctx, Clock::duration d) {
    waits.push_back(d);
    return ctx.Err();
  }};
  // Hands the real pipeline the recording clock, so everything but the waiting runs as usual.
  auto app = launcher(Context::Background(), "", [&](const Context& ctx, game::Request req) {
    return game::connect(ctx, std::move(req), clocks);
  });
  auto st = app->Connect("preparing", 0, false);
  ASSERT_TRUE(st) << st.error().What();

  int64_t total = static_cast<int64_t>(siteManifest("preparing").files.size());
  auto sums = [&](int64_t hashed) {
    return "Считаю контрольные суммы: " + std::to_string(hashed) + " из " + std::to_string(total);
  };
  // Progress moves by thirds in whole-number division, multiplying before dividing: for 8 files
  // the counts are 0, 2, 2, 5, 5 and 8. A changed order of operations would give 4 in place of 5.
  std::vector<std::string> want = {"Проверяю манифест preparing",
                                   "Слишком много запросов, жду и повторяю",
                                   sums(0),
                                   sums(total / 3),
                                   sums(total / 3),
                                   sums(total * 2 / 3),
                                   sums(total * 2 / 3),
                                   sums(total)};
  EXPECT_EQ(messages("prepare"), want);
  // The first wait belongs to the refusal for too many requests, the three of 2 seconds to the
  // polling while checksums are counted.
  std::vector<Clock::duration> wantWaits = {std::chrono::seconds(15), std::chrono::seconds(2),
                                            std::chrono::seconds(2), std::chrono::seconds(2)};
  EXPECT_EQ(waits, wantWaits);
  EXPECT_EQ(requestsTo({"/api/v1/launcher/manifest/preparing/prepare"}), 3u);
  EXPECT_EQ(closed_, 1);
}

TEST_F(EndToEnd, TechnicalModeAsksTheSiteForNoFiles) {
  startSite();
  // This ordinary run leaves behind the installed files, the saved manifest and a launch log,
  // without which technical mode would have nothing to start from.
  ASSERT_TRUE(launcher()->Connect("demo", 0, false));

  // The first pass still has the launch logs. The second deletes them, so the launch has to be
  // worked out from the saved manifest instead.
  for (bool withoutLogs : {false, true}) {
    SCOPED_TRACE(withoutLogs ? "from the saved manifest" : "from the launch log");
    if (withoutLogs) {
      // The earlier runs' games write there until they end by themselves.
      std::error_code ec = orvanta::testing::RemoveAllWhenFree(
          instance("demo") / "logs", std::chrono::milliseconds(kGameLifetimeMs * 3));
      ASSERT_FALSE(ec) << ec.message();
    }
    site_->ClearRequests();
    auto app = launcher();
    auto st = app->Connect("demo", 0, true);
    ASSERT_TRUE(st) << st.error().What();
    EXPECT_EQ(requestsTo({"/api/v1/launcher/manifest/", "/files/", "/runtimes/"}), 0u);
    // Skipping the file checks does not skip the game sign-in: a session is still asked for
    // exactly once.
    EXPECT_EQ(requestsTo({"/api/v1/launcher/session"}), 1u);
    EXPECT_EQ(messages("prepare"),
              std::vector<std::string>{"Технический режим: список файлов не запрашиваю"});
    EXPECT_EQ(closed_, 1);
    EXPECT_TRUE(app->State().TechnicalMode);
  }
}

TEST_F(EndToEnd, MicrosoftModeSignsInOnceThenRenews) {
  startSite();
  FakeMicrosoft ms;
  // One fake server plays all four services, so each address is pointed at it.
  for (std::string* e : {&microsoftEndpoints_.Identity, &microsoftEndpoints_.UserAuth,
                         &microsoftEndpoints_.XSTS, &microsoftEndpoints_.Minecraft}) {
    *e = ms.URL();
  }
  // The polling for the player's approval goes on without delay, yet still stops when the context
  // is cancelled.
  microsoftEndpoints_.Sleep = [](const Context& ctx, Clock::duration) { return ctx.Err(); };
  const std::string devicePath = FakeMicrosoft::DeviceCodePath("consumers");

  // Each launcher() call builds a new App, so the second run can know the Microsoft token only
  // from disk. It is stored although the site sign-in asked not to be remembered.
  auto st = launcher()->Connect("microsoft", 0, false);
  ASSERT_TRUE(st) << st.error().What();
  auto auth = messages("auth");
  // The first run says that a Microsoft sign-in is needed and then shows the code to enter.
  ASSERT_EQ(auth.size(), 2u);
  EXPECT_EQ(auth[0], "Нужен официальный вход Microsoft. Пароль не запрашивается.");
  EXPECT_NE(auth[1].find("ABCD-EFGH"), std::string::npos) << auth[1];
  EXPECT_EQ(ms.Requests(devicePath).size(), 1u);
  EXPECT_EQ(store::LoadSecrets(home_).value_or(store::Secrets{}).MicrosoftRefresh,
            ms.GetValues().msRefreshToken);
  EXPECT_NE(newestLog("microsoft").find("--userType msa"), std::string::npos);

  // The next launcher run renews with the stored token: no device code.
  st = launcher()->Connect("microsoft", 0, false);
  ASSERT_TRUE(st) << st.error().What();
  EXPECT_EQ(messages("auth").size(), 1u);
  // The request list is not cleared between the runs, so a total still at 1 means the second run
  // asked for no device code.
  EXPECT_EQ(ms.Requests(devicePath).size(), 1u);
  // Renewing also replaces the refresh token, and the new one must overwrite the old on disk for
  // the run after this.
  EXPECT_EQ(store::LoadSecrets(home_).value_or(store::Secrets{}).MicrosoftRefresh,
            ms.GetValues().rotatedRefreshToken);
}

TEST_F(EndToEnd, AGameThatDiesInsideTheObservationWindow) {
  startSite();
  // Reports itself as version 17, the Java this build asks for, then prints two lines as the game
  // and exits with code 1.
  auto java = orvanta::testing::InstallFakeJava(
      tmp_.path / "jdk" / "bin", orvanta::testing::FakeJava{
                                     .versionLines = orvanta::testing::VersionLines(17),
                                     .printArgs = false,
                                     .gameLines = {"Loading", "Crash: no OpenGL context"},
                                     .gameExit = 1,
                                 });
  ASSERT_TRUE(java) << java.error().What();
  // The watch ends when the game does; a short one could end before a slow
  // (sanitized) stand-in has even died.
  observe_ = std::chrono::seconds(60);
  // Naming this Java in the settings puts it in the place of the one the site would supply.
  auto app = launcher(Context::Background(), java->string());
  auto st = app->Connect("demo", 0, false);
  ASSERT_FALSE(st);
  const std::string& text = st.error().What();
  // The exit status comes first and the game's last output ends the text, so the player sees the
  // likely cause. The same text must arrive as the single error record.
  EXPECT_TRUE(text.starts_with("игра завершилась во время запуска: exit status 1\n")) << text;
  EXPECT_TRUE(text.ends_with("\nLoading\nCrash: no OpenGL context")) << text;
  auto errors = messages("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], text);
  EXPECT_EQ(progress().back()["phase"], "error");
  EXPECT_TRUE(messages("done").empty());
  // The window stays open after a failed start, otherwise the player could not read the error.
  EXPECT_EQ(closed_, 0);
}

TEST_F(EndToEnd, AnExpiredSignInStopsBeforeThePipeline) {
  startSite();
  auto app = launcher();
  // Done after the sign-in, so the App still holds a token and learns only from the site's answer
  // that it no longer counts.
  site_->ExpireAccessTokens();
  auto st = app->Connect("demo", 0, false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "Сессия истекла, войдите снова");
  EXPECT_TRUE(progress().empty());
  EXPECT_EQ(requestsTo({"/api/v1/launcher/session"}), 0u);
  EXPECT_EQ(app->State().MemoryMB, 2048);  // the attempt's choice is kept
}

TEST_F(EndToEnd, SiteFaultsFailTheRunAndLeaveNothingHalfWritten) {
  startSite();
  struct Row {
    devsite::FaultKind kind;
    std::string want;
  };
  // The rows share one home folder: files already fetched stay there, but the faulty one is never
  // kept, so each run has to request it again. Only the start of the text is compared, since
  // details may follow.
  for (const Row& row : {Row{devsite::FaultKind::WrongBytes, kBigFile + ": SHA-256 не совпал"},
                         Row{devsite::FaultKind::Status500, kBigFile + ": HTTP 500"},
                         Row{devsite::FaultKind::Truncate,
                             kBigFile + ": связь с 127.0.0.1 оборвалась посреди ответа: попробуйте "
                                        "ещё раз"}}) {
    SCOPED_TRACE(static_cast<int>(row.kind));
    site_->SetFault(devsite::Fault{.kind = row.kind, .match = kBigFile});
    auto st = launcher()->Connect("demo", 0, false);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().What().starts_with(row.want)) << st.error().What();
    EXPECT_EQ(messages("error"), std::vector<std::string>{st.error().What()});
    // Neither the final name nor a ".part" file may remain; a later run could otherwise find
    // damaged content.
    EXPECT_FALSE(fs::exists(instance("demo") / kBigFile));
    EXPECT_TRUE(partFiles().empty());
  }

  // A body that stalls until the player gives up.
  site_->SetFault(devsite::Fault{.kind = devsite::FaultKind::Stall, .match = kBigFile});
  // The App is started with this context, so cancelling it reaches the download that Connect is
  // waiting for.
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto app = launcher(ctx);
  // Connect blocks the test's own thread, so the cancelling is done from another. After about 10
  // seconds (2000 waits of 5 ms) it cancels even if the file never began to arrive, so the test
  // cannot hang.
  std::thread player([&, cancel = cancel] {
    // Cancel once the stalled file has begun to arrive.
    for (int i = 0; i < 2000; ++i) {
      bool arriving = false;
      for (const auto& p : progress()) {
        // An index above 0 tells a download under way from a record sent before any of the file
        // has come.
        arriving |= p["path"] == kBigFile && p["index"].get<int64_t>() > 0 &&
                    p["message"] == "Загрузка " + kBigFile;
      }
      if (arriving) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    cancel();
  });
  auto st = app->Connect("demo", 0, false);
  // Joined before any check that can return early, because destroying a thread that is still
  // joinable ends the whole program.
  player.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(Errc::Canceled)) << st.error().What();
  // A cancelled context is still reported as an error record, unlike a sign-out, after which the
  // page gets none.
  EXPECT_EQ(messages("error"), std::vector<std::string>{st.error().What()});
  EXPECT_FALSE(fs::exists(instance("demo") / kBigFile));
  EXPECT_TRUE(partFiles().empty());

  // Once the site behaves, the next run succeeds.
  site_->SetFault(devsite::Fault{});
  site_->ReleaseStall();
  st = launcher()->Connect("demo", 0, false);
  ASSERT_TRUE(st) << st.error().What();
  // The expected digest comes from the manifest rather than from the installed file, and serves
  // again for the redirected download below.
  std::string want;
  for (const auto& f : siteManifest("demo").files) {
    if (f.path == kBigFile) want = f.sha256;
  }
  EXPECT_EQ(digest::FileSha256(instance("demo") / kBigFile).value_or(""), want);

  // A file the site sends elsewhere is fetched there without the player's token.
  fs::remove(instance("demo") / kBigFile);
  // The file was removed first because a run that finds it in place would not request it, and the
  // redirect would never happen.
  site_->SetFault(devsite::Fault{.kind = devsite::FaultKind::Redirect, .match = kBigFile});
  st = launcher()->Connect("demo", 0, false);
  ASSERT_TRUE(st) << st.error().What();
  EXPECT_EQ(digest::FileSha256(instance("demo") / kBigFile).value_or(""), want);
  auto redirected = site_->RedirectedRequests();
  // Exactly one request must reach the redirect's target; with none, there would be no headers to
  // look at.
  ASSERT_EQ(redirected.size(), 1u);
  EXPECT_FALSE(redirected[0].hadAuthorization);
}

}  // namespace
}  // namespace orvanta::app
