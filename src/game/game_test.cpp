/*
 * Exercises the connect pipeline end to end against a fake site and a fake Java, plus its small
 * helpers on their own. SiteTest holds one complete build, serves it over HTTP and hands out
 * matching requests; tests change the manifest, the answers or the request and then run connect or
 * waitManifest. Results are read from three places: the progress lines kept by Recorder, the
 * requests the site received, and the files and launch logs left in a temporary folder. FakeClocks
 * replaces waiting where the length of waits matters, while the cancellation tests use the real
 * sleep.
 */
#include "game/game.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/digest.hpp"
#include "base/process.hpp"
#include "game/internal.hpp"
#include "testing/fake_java/fake_java.hpp"
#include "testing/fake_site/fake_site.hpp"
#include "testing/support/support.hpp"
#include "testing/zipbuilder/zipbuilder.hpp"

namespace orvanta::game {
namespace {

namespace fs = std::filesystem;
namespace t = orvanta::testing;
using namespace std::chrono_literals;

// These paths contain the "p1" that request() asks for, so the profile id and the paths have to
// change together.
constexpr std::string_view kManifestPath = "/api/v1/launcher/manifest/p1";
constexpr std::string_view kPreparePath = "/api/v1/launcher/manifest/p1/prepare";
constexpr std::string_view kSessionPath = "/api/v1/launcher/session";

// The defaults describe a session that connect accepts; port 0 is passed to get the
// missing-address refusal. The notice comes back as the message of the "auth" record.
std::string sessionJson(std::string_view host = "mc.example.org", int port = 25565) {
  return json::Dump(json::Json{{"profileId", "p1"},
                               {"authMode", "offline_explicit"},
                               {"gameName", "Steve"},
                               {"serverHost", host},
                               {"serverPort", port},
                               {"offlineUuid", "123e4567-e89b-12d3-a456-426614174000"},
                               {"notice", "Вход без Microsoft"}});
}

// One record as compared in tests.
std::string show(const Progress& p) {
  // Gives for example "download 3/4 [mods/good.jar] Загрузка mods/good.jar"; a stage record
  // without counts or path reads "java 0/0 [] ...".
  return p.Phase + " " + std::to_string(p.Index) + "/" + std::to_string(p.Total) + " [" + p.Path +
         "] " + p.Message;
}

// Records a run's progress; repeated per-block download records count once.
struct Recorder {
  std::vector<std::string> lines;
  std::function<void(const Progress&)> fn() {
    // Captures this, so the recorder must stay in place while a run may still report.
    return [this](const Progress& p) {
      std::string line = show(p);
      // Only neighbouring equal lines are merged. A record that returns after a different one is
      // kept, so the order of stages remains visible.
      if (lines.empty() || lines.back() != line) lines.push_back(std::move(line));
    };
  }
};

// Clocks that record the waits and move a fake time instead of waiting.
struct FakeClocks {
  // Starts at the real time but moves only when sleep is called, so a deadline is reached purely
  // by the sum of the waits.
  Clock::time_point now = Clock::now();
  std::vector<Clock::duration> waits;
  Clocks clocks() {
    // Both functions refer to this object, which must outlive the run that uses them.
    return Clocks{.now = [this] { return now; },
                  .sleep = [this](const Context& ctx, Clock::duration d) -> Status {
                    waits.push_back(d);
                    now += d;
                    // Reports a cancelled context as the real sleep would, so a cancelled run
                    // still leaves its loop.
                    return ctx.Err();
                  }};
  }
};

// The "freebsd" with "mips" row is wrong in both words and must yield the system's message, which
// pins the order of the checks. "Windows" and "x86_64" show that near matches are refused.
TEST(PlatformTest, MapsTheSiteWordsAndJudgesTheSystemFirst) {
  struct Case {
    std::string os, arch, wantOS, wantArch, err;
  };
  const std::string noOS = "эта система не поддерживается лаунчером";
  const std::string noArch = "эта архитектура не поддерживается лаунчером";
  const std::vector<Case> cases = {
      {"windows", "amd64", "windows", "amd64", ""},
      {"linux", "arm64", "linux", "arm64", ""},
      {"darwin", "386", "osx", "x86", ""},
      {"Windows", "amd64", "", "", noOS},
      {"freebsd", "mips", "", "", noOS},
      {"linux", "x86_64", "", "", noArch},
      {"", "386", "", "", noOS},
  };
  for (const Case& c : cases) {
    auto got = Platform(c.os, c.arch);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.os << "/" << c.arch;
      EXPECT_EQ(got->OS, c.wantOS);
      EXPECT_EQ(got->Arch, c.wantArch);
    } else {
      ASSERT_FALSE(got) << c.os << "/" << c.arch;
      EXPECT_EQ(got.error().What(), c.err);
    }
  }
}

// The second row has no attempt number and the first counts bytes only; neither may add the
// attempt suffix, which is expected for attempt 2 alone.
TEST(SyncProgressTest, SaysWhichFileAndWhichAttempt) {
  struct Case {
    mcsync::Progress in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{.Index = 2, .Total = 5, .Path = "mods/a.jar", .Downloaded = 10, .Size = 20},
       "Загрузка mods/a.jar"},
      {{.Index = 2, .Total = 5, .Path = "mods/a.jar", .Skipped = true}, "Без изменений mods/a.jar"},
      {{.Index = 2, .Total = 5, .Path = "mods/a.jar", .Attempt = 2, .Attempts = 3},
       "Загрузка mods/a.jar: попытка 2 из 3"},
  };
  for (const Case& c : cases) {
    std::vector<Progress> got;
    // The returned function is called within the same statement, so capturing got by reference is
    // enough.
    syncProgress([&](const Progress& p) { got.push_back(p); })(c.in);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Phase, "download");
    EXPECT_EQ(got[0].Index, 2);
    EXPECT_EQ(got[0].Total, 5);
    EXPECT_EQ(got[0].Message, c.want);
  }
}

// Zero keeps the manifest's 3072, while -512 is refused, so "keep" belongs to zero alone and not
// to every value below one.
TEST(ApplyMemoryTest, PlayerValueWinsWhenValid) {
  struct Case {
    int64_t memory;
    int64_t want;  // the manifest's memoryMB afterwards; -1: refused
  };
  for (const Case& c : std::vector<Case>{{0, 3072},
                                         {1024, 1024},
                                         {1536, 1536},
                                         {8192, 8192},
                                         {1000, -1},
                                         {8704, -1},
                                         {-512, -1}}) {
    manifest::Manifest m{.memoryMB = 3072};
    auto st = ApplyMemory(m, c.memory);
    if (c.want < 0) {
      ASSERT_FALSE(st) << c.memory;
      EXPECT_EQ(st.error().What(), MemoryMessage);
      // A refusal must not leave a half-applied value behind.
      EXPECT_EQ(m.memoryMB, 3072);
    } else {
      ASSERT_TRUE(st) << c.memory;
      EXPECT_EQ(m.memoryMB, c.want);
    }
  }
}

// A site with a complete fabric build for profile "p1": class path jars, a
// mod, a natives archive and a Java 17 runtime whose java is the fake one.
class SiteTest : public ::testing::Test {
 protected:
  // The order of the addFile calls becomes the order of m.files, which the expected 1/4 to 4/4
  // download records follow. The manifest is served last because it must already contain the files
  // and the runtime.
  void SetUp() override {
    // Has order 1 while the client jar has order 0, yet it is downloaded first: the sync follows
    // the list, not this field.
    addFile("libraries/net/fabric/loader.jar", "loader bytes", true, false, 1);
    addFile("libraries/minecraft/client.jar", std::string(600 << 10, 'c'), true, false, 0);
    addFile("mods/good.jar", "mod bytes", false, false, 0);
    const fs::path natives = tmp.path / "natives.zip";
    // The META-INF entry is there to be left out; the normal run checks that only the library
    // reaches the natives folder.
    EXPECT_TRUE(t::WriteZip(natives,
                            {t::File("liblwjgl.so", "elf"), t::File("META-INF/MANIFEST.MF", "x")}));
    addFile("libraries/lwjgl-natives-linux.jar", t::ReadAll(natives), false, true, 0);

    const fs::path runtime = tmp.path / "jdk.zip";
    // The configuration is packed here from game, so changing game in a test body would not affect
    // the runtime that the site serves.
    EXPECT_TRUE(
        t::WriteZip(runtime, {t::File("jdk-17/bin/java", t::ReadAll(t::FakeJavaProgram()), 0755),
                              t::File("jdk-17/bin/fake-java.conf", t::FakeJavaConf(game))}));
    // The same bytes are served, measured and hashed, so the manifest's size and checksum agree
    // with the download.
    const std::string rt = t::ReadAll(runtime);
    site.File("/files/jdk-17.zip", rt);
    m.runtime = manifest::Runtime{.major = 17,
                                  .os = "linux",
                                  .arch = "amd64",
                                  .path = "jdk/jdk-17.zip",
                                  .size = static_cast<int64_t>(rt.size()),
                                  .sha256 = digest::Sha256Hex(rt),
                                  .url = site.Url() + "/files/jdk-17.zip"};
    site.On("POST", std::string(kSessionPath), t::Answer{.body = sessionJson()});
    serveManifest();
  }

  // Serves the data and lists it with its own size and hash. It does not refresh the served
  // manifest; that takes a later serveManifest call.
  void addFile(const std::string& path, const std::string& data, bool cp, bool native,
               int64_t order) {
    site.File("/files/" + path, data);
    m.files.push_back(manifest::File{.path = path,
                                     .size = static_cast<int64_t>(data.size()),
                                     .sha256 = digest::Sha256Hex(data),
                                     .url = site.Url() + "/files/" + path,
                                     .source = "orvanta",
                                     .classpath = cp,
                                     .native = native,
                                     .order = order});
  }
  void serveManifest() {
    // Dumps m as it is now. A test that edits m afterwards must call this again, as those that
    // change the id or drop the runtime do.
    site.On("GET", std::string(kManifestPath), t::Answer{.body = manifest::Dump(m)});
  }

  Request request() {
    // MemoryMB differs from the manifest's 3072, so the launch command reveals which one was used.
    // Observe, at 150 ms, is shorter than the fake game's 700 ms delay, so the game is still
    // running when its confirmation ends.
    return Request{.API = client::Client{.Base = site.Url()},
                   .AccessToken = "site-token",
                   .ProfileID = "p1",
                   .MemoryMB = 1536,
                   .DataRoot = data,
                   .Observe = 150ms,
                   .OS = "linux",
                   .Arch = "amd64",
                   .OnProgress = rec.fn()};
  }
  fs::path instance() const { return data / "instances" / "p1"; }
  // Filters by the start of the path, so "/files/" selects every build or runtime download and
  // leaves out the session and manifest calls.
  std::vector<t::Received> siteRequests(std::string_view prefix) const {
    std::vector<t::Received> out;
    for (t::Received& r : site.Requests()) {
      if (r.path.starts_with(prefix)) out.push_back(std::move(r));
    }
    return out;
  }
  // The first line of the newest launch log.
  std::string logHeader() const {
    std::string newest;
    for (const auto& e : fs::directory_iterator(instance() / "logs")) {
      // Takes the greatest path as the newest log, which relies on log names that sort by time.
      newest = std::max(newest, e.path().string());
    }
    std::string text = t::ReadAll(newest);
    // Without a newline find returns npos, and the whole text is the header.
    return text.substr(0, text.find('\n'));
  }

  // Must stay above data, which is initialised from tmp.path; members are initialised in
  // declaration order.
  t::TempDir tmp{"game"};
  fs::path data = tmp.path / "data";
  t::FakeSite site;
  // The game outlives its confirmation, then ends on its own.
  t::FakeJava game{
      .versionLines = t::VersionLines(17), .printArgs = false, .delayMs = 700, .gameExit = 0};
  // autoConnect and connectStyle are set to join the server on purpose: connect has to switch them
  // off, which the missing "--server" in the log confirms.
  manifest::Manifest m{.id = "p1",
                       .version = "7",
                       .minecraftVersion = "1.20.1",
                       .loader = "fabric",
                       .loaderVersion = "0.15.7",
                       .javaVersion = "17",
                       .mainClass = "net.fabricmc.loader.impl.launch.knot.KnotClient",
                       .assetIndex = "5",
                       .serverHost = "mc.example.org",
                       .serverPort = 25565,
                       .autoConnect = true,
                       .connectStyle = "legacy",
                       .authMode = "offline_explicit",
                       .memoryMB = 3072,
                       .ready = true};
  Recorder rec;
};

TEST_F(SiteTest, NormalRunReportsEveryStageInOrderAndStartsTheGame) {
  // This jar is not in the manifest, so the sync must remove it.
  t::WriteAll(instance() / "mods" / "stale.jar", "old");
  // A queued answer is used once. The first manifest request gets this 409, the next one the ready
  // manifest from SetUp.
  site.Queue("GET", std::string(kManifestPath),
             t::Answer{.status = 409, .body = R"({"hashed":1,"total":3})"});
  site.On("POST", std::string(kPreparePath), t::Answer{.body = R"({"hashed":2,"total":3})"});
  FakeClocks fake;

  auto st = connect(Context::Background(), request(), fake.clocks());
  ASSERT_TRUE(st) << st.error().What();

  // The 1/3 record comes from the 409 reply and the 2/3 record from the preparation reply.
  // Repeated block records of one file have been merged by Recorder.
  const std::vector<std::string> want = {
      "prepare 0/0 [] Проверяю манифест p1",
      "prepare 1/3 [] Считаю контрольные суммы: 1 из 3",
      "prepare 2/3 [] Считаю контрольные суммы: 2 из 3",
      "download 0/4 [] Сверяю файлы сборки",
      "download 1/4 [libraries/net/fabric/loader.jar] Загрузка libraries/net/fabric/loader.jar",
      "download 2/4 [libraries/minecraft/client.jar] Загрузка libraries/minecraft/client.jar",
      "download 3/4 [mods/good.jar] Загрузка mods/good.jar",
      "download 4/4 [libraries/lwjgl-natives-linux.jar] Загрузка "
      "libraries/lwjgl-natives-linux.jar",
      "java 0/0 [] Скачиваю Java 17 с сайта",
      "auth 0/0 [] Вход без Microsoft",
      "launch 0/0 [] Запускаю Minecraft",
      "done 0/0 [] Minecraft запущен, лаунчер закрывается",
  };
  EXPECT_EQ(rec.lines, want);
  // A single wait means the loop went round exactly twice: once to prepare, once to receive the
  // manifest.
  EXPECT_EQ(fake.waits, std::vector<Clock::duration>{kPrepareWait});

  // Files, natives, runtime and pruning.
  for (const manifest::File& f : m.files) {
    // A file that cannot be hashed becomes an empty string and fails the comparison, with its path
    // in the message.
    EXPECT_EQ(digest::FileSha256(instance() / f.path).value_or(""), f.sha256) << f.path;
  }
  EXPECT_FALSE(fs::exists(instance() / "mods" / "stale.jar"));
  EXPECT_EQ(t::ReadAll(instance() / "natives" / "liblwjgl.so"), "elf");
  EXPECT_FALSE(fs::exists(instance() / "natives" / "META-INF"));
  // As the install names it: with the platform's separators.
  const fs::path java = (data / "runtimes/java-17-linux-amd64/jdk-17/bin/java").make_preferred();
  EXPECT_TRUE(fs::exists(java));

  // The saved copy keeps the site's values; the game got the player's.
  auto saved = loadManifest(data, "p1");
  ASSERT_TRUE(saved) << saved.error().What();
  EXPECT_EQ(*saved, m);
  if (orvanta::testing::kModeBits) {
    EXPECT_EQ(t::FileMode(data / "manifests" / "p1.json"), 0600u);
  }
  const std::string header = logHeader();
  // The maximum heap is the request's 1536 and not the manifest's 3072, so ApplyMemory took effect
  // before the command was built.
  EXPECT_TRUE(header.starts_with("command: '" + java.string() + "' -Xms512M -Xmx1536M ")) << header;
  EXPECT_NE(header.find(" --username Steve "), std::string::npos);
  // The access token is masked in the log.
  EXPECT_NE(header.find(" --accessToken '***' "), std::string::npos);
  EXPECT_EQ(header.find("--server"), std::string::npos) << "the player joins from the menu";

  // Every download carried the site token; the session and the manifest too.
  for (const t::Received& r : site.Requests()) {
    EXPECT_EQ(r.Header("Authorization"), "Bearer site-token") << r.path;
  }
  for (const t::Received& r : site.Requests("GET", kManifestPath)) {
    EXPECT_EQ(r.query, "os=linux&arch=amd64");
  }

  // The run let go of the instance even though the game still runs.
  EXPECT_TRUE(lockInstance(instance()));

  // A second run downloads nothing.
  rec.lines.clear();
  // Lets the next checks see the second run only; the first run's downloads would otherwise still
  // be listed.
  site.ClearRequests();
  st = connect(Context::Background(), request(), fake.clocks());
  ASSERT_TRUE(st) << st.error().What();
  EXPECT_TRUE(siteRequests("/files/").empty());
  // The queued 409 is used up, so index 0 is the manifest check, 1 the 0/4 record and 2 to 5 the
  // four files.
  EXPECT_EQ(rec.lines.at(2),
            "download 1/4 [libraries/net/fabric/loader.jar] Без изменений "
            "libraries/net/fabric/loader.jar");
  // The Java record follows at index 6 with its usual wording, although the archive is not
  // requested again: the message is sent before Install looks at what is there.
  EXPECT_EQ(rec.lines.at(6), "java 0/0 [] Скачиваю Java 17 с сайта");
}

TEST_F(SiteTest, TechnicalRunUsesTheLastLaunchThenTheSavedCopy) {
  // A normal run has to come first: it leaves the launch log, the saved manifest and the installed
  // runtime that the technical runs live on.
  ASSERT_TRUE(connect(Context::Background(), request(), {}));
  const std::string normalHeader = logHeader();

  const std::vector<std::string> want = {
      "prepare 0/0 [] Технический режим: список файлов не запрашиваю",
      "java 0/0 [] Технический режим: беру уже установленную Java",
      "auth 0/0 [] Вход без Microsoft",
      "launch 0/0 [] Запускаю Minecraft",
      "done 0/0 [] Minecraft запущен, лаунчер закрывается",
  };
  // The pass with logs must go first, because the second one deletes the folder to force the use
  // of the saved manifest.
  for (bool withLogs : {true, false}) {
    SCOPED_TRACE(withLogs ? "from the launch log" : "from the saved copy");
    if (!withLogs) {
      // The earlier runs' games write there until they end by themselves.
      std::error_code ec = t::RemoveAllWhenFree(instance() / "logs", std::chrono::seconds(5));
      ASSERT_FALSE(ec) << ec.message();
    }
    rec.lines.clear();
    site.ClearRequests();
    // Any manifest request would now fail, and the count below shows that the session call is the
    // only one made.
    site.On("GET", std::string(kManifestPath), t::ErrorAnswer(500, "сайт лежит"));
    Request req = request();
    req.TechnicalMode = true;
    auto st = connect(Context::Background(), req, {});
    ASSERT_TRUE(st) << st.error().What();
    EXPECT_EQ(rec.lines, want);
    ASSERT_EQ(site.Requests().size(), 1u);
    EXPECT_EQ(site.Requests()[0].path, kSessionPath);
    // The same game command as the normal run (the session's address, no join).
    EXPECT_EQ(logHeader(), normalHeader);
  }

  // Nobody listening changes nothing.
  Request quiet = request();
  quiet.TechnicalMode = true;
  // forwarder has to turn the empty callback into a no-op, or the first record would throw.
  quiet.OnProgress = nullptr;
  auto st = connect(Context::Background(), quiet, {});
  EXPECT_TRUE(st) << st.error().What();
}

// Each row names how far the run got. Memory is checked after chooseJava, so its row expects both
// downloads, while a configured Java of the wrong major stops the run before the runtime archive
// is fetched.
TEST_F(SiteTest, FailuresBeforeAndAfterTheDownloads) {
  struct Case {
    std::string name;
    std::function<void(Request&)> change;
    std::string err;
    bool downloads;  // whether the build's files were fetched before the failure
    bool runtime;    // whether the runtime archive was
  };
  const std::vector<Case> cases = {
      {"no site", [](Request& r) { r.API.reset(); }, "нет подключения к сайту", false, false},
      {"no site and an odd system",
       [](Request& r) {
         r.API.reset();
         r.OS = "plan9";
       },
       "нет подключения к сайту", false, false},
      {"odd architecture", [](Request& r) { r.Arch = "sparc"; },
       "эта архитектура не поддерживается лаунчером", false, false},
      {"bad profile id", [](Request& r) { r.ProfileID = "P1"; },
       "некорректный идентификатор профиля", false, false},
      {"player memory", [](Request& r) { r.MemoryMB = 1000; }, std::string(MemoryMessage), true,
       true},
      {"configured Java of another major",
       [this](Request& r) {
         // The Java21 setting also serves a Java 17 build. If the install failed, the empty path
         // would select the site's runtime and the row would fail.
         auto j21 =
             t::InstallFakeJava(tmp.path / "jdk-21" / "bin", {.versionLines = t::VersionLines(21)});
         r.Java21 = j21.value_or("").string();
       },
       "найдена Java 21, нужна Java 17", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    site.ClearRequests();
    // Files left by an earlier row would be skipped by the sync, and the downloads flag could not
    // be checked.
    fs::remove_all(data);
    Request req = request();
    c.change(req);
    auto st = connect(Context::Background(), req, {});
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().What(), ::testing::HasSubstr(c.err));
    EXPECT_EQ(!siteRequests("/files/libraries").empty(), c.downloads);
    EXPECT_EQ(!siteRequests("/files/jdk").empty(), c.runtime);
  }

  // An empty OS takes the Windows words whatever the architecture.
  site.ClearRequests();
  fs::remove_all(data);
  Request req = request();
  req.OS.clear();
  req.Arch = "386";
  // The foreign id ends the run right after the manifest request, which is enough to read the
  // query. It also shows that the id is checked before anything is saved or downloaded.
  m.id = "other";
  serveManifest();
  auto st = connect(Context::Background(), req, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "манифест относится к другому профилю");
  EXPECT_EQ(site.Requests("GET", kManifestPath).at(0).query, "os=windows&arch=amd64");
  EXPECT_TRUE(siteRequests("/files/").empty());
  EXPECT_FALSE(fs::exists(data / "manifests"));

  // A session without a server address stops even a technical run.
  for (bool technical : {false, true}) {
    site.ClearRequests();
    // This answer stays for both passes; the single request counted below means that the run
    // stopped before asking for a manifest.
    site.On("POST", std::string(kSessionPath), t::Answer{.body = sessionJson("mc.example.org", 0)});
    req = request();
    req.TechnicalMode = technical;
    st = connect(Context::Background(), req, {});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().What(),
              "адрес сервера не задан в административной панели, подключение невозможно");
    EXPECT_EQ(site.Requests().size(), 1u);
  }
}

TEST_F(SiteTest, NoJavaArchiveAndAGameThatDiesEarly) {
  m.runtime.reset();
  // The manifest served by SetUp still has the runtime, so it must be served again.
  serveManifest();
  auto st = connect(Context::Background(), request(), {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "на сайте нет архива Java для этой сборки");
  EXPECT_FALSE(siteRequests("/files/libraries").empty()) << "after the build's files";

  // A configured Java whose game exits at once: the start's error, no "done".
  auto java = t::InstallFakeJava(tmp.path / "jdk-17" / "bin", {.versionLines = t::VersionLines(17),
                                                               .printArgs = false,
                                                               .gameLines = {"crashed here"},
                                                               .gameExit = 3});
  ASSERT_TRUE(java);
  rec.lines.clear();
  Request req = request();
  // The manifest still has no runtime; the configured path is taken before the runtime is looked
  // at, so this run gets as far as starting the game.
  req.Java21 = java->string();
  // The watch ends when the game does; a long one keeps a slow start (a
  // sanitized or emulated stand-in) from outliving it.
  req.Observe = 60s;
  st = connect(Context::Background(), req, {});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().What().find("crashed here"), std::string::npos) << st.error().What();
  // connect returns Confirm's error before it reports "done", so the launch record stays last.
  EXPECT_EQ(rec.lines.back(), "launch 0/0 [] Запускаю Minecraft");
  EXPECT_NE(std::find(rec.lines.begin(), rec.lines.end(), "java 0/0 [] Проверяю выбранную Java 17"),
            rec.lines.end());
}

TEST_F(SiteTest, SecondRunForTheSameServerFailsAtOnce) {
  // The first run waits in the preparation loop until it is cancelled.
  site.On("GET", std::string(kManifestPath), t::Answer{.status = 409, .body = "{}"});
  // Together with the 409 above, the manifest never becomes ready and the first run keeps looping.
  site.On("POST", std::string(kPreparePath), t::Answer{.body = R"({"hashed":0,"total":0})"});
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::promise<void> waiting;
  std::once_flag once;
  Clocks clocks;
  clocks.sleep = [&](const Context& c, Clock::duration d) {
    // Once the first wait begins, the run is past lockInstance and holds the instance. call_once
    // is needed because the loop sleeps repeatedly and a promise can be set only once.
    std::call_once(once, [&] { waiting.set_value(); });
    return sleepCtx(c, d);
  };
  Status first;
  // Declared after first and clocks, so the thread is joined before they are destroyed.
  std::jthread runner([&, ctx = ctx] { first = connect(ctx, request(), clocks); });
  if (waiting.get_future().wait_for(30s) != std::future_status::ready) {
    // FAIL leaves the test, and the jthread's destructor then joins; without the cancel it would
    // block for as long as the run keeps waiting.
    cancel();
    FAIL() << "the first run never reached its preparation wait";
  }

  site.ClearRequests();
  auto second = connect(Context::Background(), request(), {});
  ASSERT_FALSE(second);
  // The second run gets its session and then stops at the lock, so it never asks for a manifest.
  EXPECT_EQ(second.error().What(), kBusyMessage);
  EXPECT_TRUE(siteRequests("/api/v1/launcher/manifest").empty());

  cancel();
  // Must come before first is read, since the runner thread writes it.
  runner.join();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().Is(Errc::Canceled)) << first.error().What();
  EXPECT_TRUE(lockInstance(instance())) << "released when the run ended";
}

TEST_F(SiteTest, WaitManifestPreparesAndBacksOff) {
  struct Case {
    std::string name;
    std::vector<t::Answer> manifest;  // one-shot answers before the ready manifest
    t::Answer prepare;
    std::vector<std::string> records;
    std::vector<Clock::duration> waits;
    std::string err;  // empty: the manifest arrives
  };
  // In the row without a total, the 409 record omits the counts but the preparation record still
  // prints "0 из 0". In the 429 row, the preparation answer is a 500, so the run would fail if
  // preparation were requested.
  const std::vector<Case> cases = {
      {"409 with counts",
       {{.status = 409, .body = R"({"hashed":10,"total":40})"}},
       {.body = R"({"ready":true,"hashed":20,"total":40})"},
       {"prepare 10/40 [] Считаю контрольные суммы: 10 из 40",
        "prepare 20/40 [] Считаю контрольные суммы: 20 из 40"},
       {kPrepareWait},
       ""},
      {"409 without a total",
       {{.status = 409, .body = "{}"}},
       {.body = "{}"},
       {"prepare 0/0 [] Считаю контрольные суммы",
        "prepare 0/0 [] Считаю контрольные суммы: 0 из 0"},
       {kPrepareWait},
       ""},
      {"429 asks again without preparing",
       {{.status = 429, .body = "{}"}},
       {.status = 500},
       {"prepare 0/0 [] Слишком много запросов, жду и повторяю"},
       {kBusyWait},
       ""},
      {"preparation error",
       {{.status = 409, .body = "{}"}},
       {.body = R"({"error":"сборка повреждена"})"},
       {"prepare 0/0 [] Считаю контрольные суммы"},
       {},
       "сборка повреждена"},
      {"other error status", {t::ErrorAnswer(403, "нет доступа")}, {}, {}, {}, "нет доступа"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const t::Answer& a : c.manifest) site.Queue("GET", std::string(kManifestPath), a);
    site.On("POST", std::string(kPreparePath), c.prepare);
    rec.lines.clear();
    // A fresh clock for each row keeps the recorded waits apart.
    FakeClocks fake;
    Request req = request();
    auto got = waitManifest(Context::Background(), "linux", "amd64", rec.fn(), req, fake.clocks());
    // For the preparation error only the record before the request is expected, and no wait, since
    // waitManifest returns before reporting the reply.
    EXPECT_EQ(rec.lines, c.records);
    EXPECT_EQ(fake.waits, c.waits);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << got.error().What();
      EXPECT_EQ(*got, m);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().What(), c.err);
    }
  }
}

TEST_F(SiteTest, WaitManifestGivesUpAfterItsDeadlineAndOnCancel) {
  site.On("GET", std::string(kManifestPath), t::Answer{.status = 429, .body = "{}"});
  FakeClocks fake;
  auto got =
      waitManifest(Context::Background(), "linux", "amd64", rec.fn(), request(), fake.clocks());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().What(), "подготовка сборки заняла слишком много времени");
  // Cycles begin at 0, 15, ..., 900 s; the one at 915 s is past the deadline.
  EXPECT_EQ(site.Requests("GET", kManifestPath).size(), 61u);
  EXPECT_TRUE(site.Requests("POST", kPreparePath).empty());

  // A manifest request with no answer still leads to a preparation request.
  site.ClearRequests();
  // The two-second delay exceeds the client's 100 ms timeout set below, so the request ends
  // without a status.
  site.On("GET", std::string(kManifestPath), t::Answer{.delay = 2s});
  site.On("POST", std::string(kPreparePath), t::ErrorAnswer(500, "подготовка сломалась"));
  Request req = request();
  req.API->HTTP = http::Client(http::Options{.timeout = 100ms});
  // Reusing the advanced fake clock is fine, because each call computes its deadline from the
  // current time.
  got = waitManifest(Context::Background(), "linux", "amd64", rec.fn(), req, fake.clocks());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().What(), "подготовка сломалась");
  EXPECT_EQ(site.Requests("POST", kPreparePath).size(), 1u);

  // Cancelling ends the real 15-second wait at once: the cancel comes once
  // the wait has begun.
  site.On("GET", std::string(kManifestPath), t::Answer{.status = 429, .body = "{}"});
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::promise<void> waiting;
  std::once_flag once;
  // Keeps the default now and replaces only sleep, which signals the first wait and then really
  // sleeps.
  Clocks real;
  real.sleep = [&](const Context& c, Clock::duration d) {
    std::call_once(once, [&] { waiting.set_value(); });
    return sleepCtx(c, d);
  };
  // Cancels from another thread, because the waitManifest call below blocks this one.
  std::jthread canceller([&cancel, w = waiting.get_future()] {
    // Bounded: a run that never waits fails below on its own.
    (void)w.wait_for(30s);
    cancel();
  });
  const auto start = Clock::now();
  got = waitManifest(ctx, "linux", "amd64", rec.fn(), request(), real);
  canceller.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(Errc::Canceled)) << got.error().What();
  // Five seconds is well below the 15-second wait, so passing means that the sleep was cut short
  // and did not run out.
  EXPECT_LT(Clock::now() - start, 5s);
}

}  // namespace
}  // namespace orvanta::game
