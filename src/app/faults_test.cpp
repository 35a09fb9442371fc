// The fault matrix: the App against the local community site on loopback,
// with the site, the disk and the process failing one way per row. Every row
// checks the text the player sees, that the files verified before stay as
// they were (or become the verified new ones), that no ".part" file is left,
// that no site token reaches any file, error or progress record, and that
// the next run succeeds once the fault is gone.
//
// Rows that kill or starve a launcher run it as a child process (the real
// store and App code in faults-child); there is no such child on Windows.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/faults_child.hpp"
#include "base/digest.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "client/client.hpp"
#include "devsite/devsite.hpp"
#include "devsite/platform.hpp"
#include "javaruntime/javaruntime.hpp"
#include "testing/fake_java/fake_java.hpp"
#include "testing/support/support.hpp"
#include "testing/zipbuilder/zipbuilder.hpp"

namespace orvanta::app {
namespace {

namespace fs = std::filesystem;
using orvanta::testing::EnvVar;
using orvanta::testing::ReadAll;
using orvanta::testing::WriteAll;

// The observation window launcher() gives an App unless a row passes its own; the row with the
// dying game passes 60 seconds instead.
constexpr auto kObserve = std::chrono::milliseconds(100);
// The demo game quits by itself soon after the observation window.
constexpr int kGameLifetimeMs = 1500;
// The file most rows aim their fault at. check() makes it out of date before each row, so a run
// has to fetch it again while the rest of the build already matches the manifest.
const std::string kBigFile = "versions/1.20.1/1.20.1.jar";
// Its digest differs from the manifest's, which forces the download, and the kill row compares the
// file with this exact text to show that it was not touched.
const std::string kStale = "a build file of an older version";
// Bounded waits for what another thread or process does.
constexpr auto kPatience = std::chrono::seconds(10);

// What one run ended with, as the player saw it.
struct Outcome {
  std::optional<Error> error;  // none: the run succeeded
  std::string text() const { return error ? error->What() : ""; }
};

std::string javaOs() { return std::string(devsite::ThisPlatform().os); }

class FaultMatrix;

// One fault. `provoke` brings the fault about and runs what it hits;
// `heal` takes it away again (the site's fault is always cleared).
struct Row {
  // Also the trace shown with a failed check and the label of the line check() prints.
  std::string name;
  // Called once per row, after kBigFile was made stale and the site's request log was cleared. It
  // returns what the player saw, and may make checks of its own on the way.
  std::function<Outcome(FaultMatrix&)> provoke;
  // The text the player sees: exactly, or its start when `prefix`; empty:
  // the run succeeds in spite of the fault.
  std::string want;
  // For messages whose tail is not fixed here, such as the system's reason for a failed write or
  // the output of the game.
  bool prefix = false;
  // Runs after check() has cleared the site's fault and manifest edits and before the recovery
  // run, so it is the place to undo what those two calls do not reach: folder permissions, the
  // stall time, a held response.
  std::function<void(FaultMatrix&)> heal = {};
  // Set by rows whose launcher was killed: its ".part" stays until the next run.
  bool killed = false;
};

// The build folder is generated once for the suite, while the site and the home folder belong to
// the test. The rows share one home, so each starts from what the recovery run of the row before
// left, and a row that cannot be healed spoils those after it.
class FaultMatrix : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    build_ = new orvanta::testing::TempDir("faults-build");
    // Sites are started on this one folder, also when a row stops its site and starts another, so
    // the digests read from the first manifest stay valid for the whole test.
    auto st = devsite::GenerateDemo(build_->path,
                                    devsite::DemoOptions{.fakeJava = devsite::DefaultFakeJava(),
                                                         .gameLifetimeMs = kGameLifetimeMs});
    ASSERT_TRUE(st) << st.error().What();
  }
  static void TearDownTestSuite() {
    delete build_;
    build_ = nullptr;
  }

  // Port 0 lets the system pick a free port; the site's own Url() then tells which one it was.
  void SetUp() override { startSite(0); }

  // A row that restarts the site passes the old port, so that the address already saved in
  // settings still leads to it. A failed ASSERT here leaves this function alone, not the caller;
  // the test's loop looks for that after each row.
  void startSite(int port) {
    auto site = devsite::Site::Start(devsite::Options{.build = build_->path, .port = port});
    ASSERT_TRUE(site) << site.error().What();
    site_ = std::move(*site);
    url_ = site_->Url();
  }
  void stopSite() {
    if (!site_) return;
    // The tokens must be copied out before the reset destroys the site that knows them. leaks()
    // still has to search for them afterwards, since files written earlier could hold them.
    for (auto& t : site_->IssuedTokens()) tokens_.push_back(t);
    site_.reset();
  }

  // A new launcher run: a fresh App pointed at the site, signed in.
  std::unique_ptr<App> launcher(std::string java21 = "",
                                std::chrono::milliseconds observe = kObserve) {
    EXPECT_TRUE(store::SaveSettings(home_, {url_, "", std::move(java21), false, 0, false}));
    auto app = std::make_unique<App>(Host{.Emit =
                                              [this](const std::string&, const json::Json& value) {
                                                // Rows run Connect on threads of their own while the
                                                // test thread polls the records, so both sides take
                                                // the lock.
                                                std::lock_guard lock(mu_);
                                                progress_.push_back(value);
                                              }},
                                     Options{.observe = observe, .stall = stall_});
    app->startup(Context::Background());
    auto view = app->Login("demo", "demo", false);
    EXPECT_TRUE(view) << view.error().What();
    std::lock_guard lock(mu_);
    // Drops what start-up and sign-in emitted, so that messages() sees the connect alone. The list
    // is shared by the fixture's Apps: making a second launcher also erases the first one's
    // records, so a row that counts messages must make its launchers before it starts them.
    progress_.clear();
    return app;
  }
  Outcome connect(App& app, const std::string& server = "demo") {
    auto st = app.Connect(server, 0, false);
    return st ? Outcome{} : Outcome{st.error()};
  }
  // The temporary App lives until the end of the full expression, so it outlasts the Connect call
  // and is gone when the caller gets the Outcome.
  Outcome connect() { return connect(*launcher()); }

  std::vector<json::Json> progress() {
    // The copy is made under the lock, so callers can walk it while a launcher goes on emitting.
    std::lock_guard lock(mu_);
    return progress_;
  }
  std::vector<std::string> messages(const std::string& phase) {
    std::vector<std::string> out;
    // Works on a snapshot, so the lock is not held during the search; a polling caller sees newer
    // records at its next call.
    for (const auto& p : progress()) {
      if (p["phase"] == phase) out.push_back(p["message"]);
    }
    return out;
  }

  // Asks the site through a client of its own, apart from the App under test, so the expected
  // digests do not pass through the App's code. On failure it returns an empty manifest, and
  // bigFile() then throws when the rows are built.
  manifest::Manifest siteManifest(const std::string& id = "demo") {
    client::Client anon{.Base = url_};
    auto tokens = anon.Login(Context::Background(), "demo", "demo");
    EXPECT_TRUE(tokens);
    auto reply =
        anon.WithToken(tokens ? tokens->AccessToken : "")
            .Manifest(Context::Background(), id, std::string(devsite::ThisPlatform().os), "amd64");
    EXPECT_TRUE(reply.Manifest) << reply.Manifest.error().What();
    return reply.Manifest.value_or(manifest::Manifest{});
  }
  // The reference points into build_files_ and holds only while that vector is unchanged. The
  // exception keeps rows from running with no file to break.
  const manifest::File& bigFile() {
    for (const auto& f : build_files_) {
      if (f.path == kBigFile) return f;
    }
    throw std::runtime_error("no " + kBigFile + " in the build");
  }

  fs::path instance(const std::string& id = "demo") { return home_ / "instances" / id; }
  fs::path runtimes() { return home_ / "runtimes"; }

  // Searches the whole home, so a leftover in the runtime cache counts as well as one in an
  // instance.
  std::vector<fs::path> partFiles() { return orvanta::testing::PartFiles(home_); }

  // The digest of every build file now; empty for a missing one.
  std::map<std::string, std::string> digests() {
    std::map<std::string, std::string> out;
    for (const auto& f : build_files_) {
      // A missing file yields an empty string both before and after a row, so a file that was
      // absent and still is counts as unchanged.
      out[f.path] = digest::FileSha256(instance() / f.path).value_or("");
    }
    return out;
  }

  // Every file under the test's folder that holds a site token, and every
  // text of `texts` that does.
  std::vector<std::string> leaks(const std::vector<std::string>& texts) {
    // Starts from the tokens of sites already stopped, then adds those of the running one.
    std::vector<std::string> all = tokens_;
    if (site_) {
      for (auto& t : site_->IssuedTokens()) all.push_back(t);
    }
    // With no tokens to look for, the search would find nothing and pass without proving anything.
    EXPECT_FALSE(all.empty());
    std::vector<std::string> found;
    auto look = [&](const std::string& where, const std::string& text) {
      for (const auto& t : all) {
        // The place is added once per token found in it, so a file holding two tokens is listed
        // twice.
        if (text.find(t) != std::string::npos) found.push_back(where);
      }
    };
    // The folder holds more than the home: the data folder, the output files of child launchers
    // and what rows put beside them are searched too.
    for (const auto& e : fs::recursive_directory_iterator(tmp_.path)) {
      if (e.is_regular_file()) look(e.path().string(), ReadAll(e.path()));
    }
    for (const auto& t : texts) look("text: " + t, t);
    for (const auto& p : progress()) look("progress", json::Dump(p));
    return found;
  }

  // A launcher in a child process (faults-child) with `args`; its output
  // goes to a file of its own.
  struct ChildRun {
    process::Child child;
    fs::path out;
    std::string Output() const { return ReadAll(out); }
    // The text of its "error: " line, or empty.
    std::string ErrorText() const {
      std::string all = Output();
      size_t at = all.find("error: ");
      if (at == std::string::npos) return "";
      // "error: " is 7 characters long. From "progress {}\nerror: a\nb\n" this takes "a\nb\n", and
      // the loop below trims it to "a\nb".
      std::string text = all.substr(at + 7);
      // The error text may span lines; the child prints nothing after it.
      while (!text.empty() && text.back() == '\n') text.pop_back();
      return text;
    }
  };
  std::optional<ChildRun> child(std::vector<std::string> args) {
    // The running number gives each child a file of its own, so two children at once do not write
    // into one and an earlier output is still there to be searched for tokens.
    fs::path out = tmp_.path / fmt::format("child-{}.out", children_++);
    auto c = process::Start(
        process::Invocation{.program = FAULTS_CHILD, .args = std::move(args), .output = out});
    EXPECT_TRUE(c) << c.error().What();
    if (!c) return std::nullopt;
    return ChildRun{*c, out};
  }
  // Lines of the child's output that start with `prefix`.
  static size_t lines(const ChildRun& c, std::string_view prefix) {
    size_t n = 0;
    std::string all = c.Output();
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('\n', at);
      // A last line without its newline is not counted, since the child may be in the middle of
      // writing it: "wrote 0\nwrote 1\nwro" counts as 2 for the prefix "wrote ".
      if (end == std::string::npos) break;
      if (std::string_view(all).substr(at, end - at).starts_with(prefix)) ++n;
      at = end + 1;
    }
    return n;
  }

  // Needs build_files_ filled, because the expected texts contain the size of kBigFile.
  std::vector<Row> rows();
  void check(const Row& row);
  // The settings or secrets on disk are those one of the writers `tags`
  // wrote, or the old ones: never a mix, never empty.
  void expectOneOf(const std::string& what, const std::vector<std::string>& tags);
  // The launcher's settings pointed at the site.
  void pointAtSite() { ASSERT_TRUE(store::SaveSettings(home_, {url_, "", "", false, 0, false})); }
  // The temporary files killed writers left in the home folder.
  std::vector<fs::path> temporaries();
  void writeOld(const std::string& what) {
    if (what == "settings") {
      // Index 0 gives the "-a" version under the tag "old", which expectOneOf() accepts besides
      // the tags it is given.
      ASSERT_TRUE(store::SaveSettings(home_, faults::SettingsOf("old", 0)));
    } else {
      store::Secrets s = faults::SecretsOf("old", 0);
      ASSERT_TRUE(store::SaveSecrets(home_, s.RefreshToken, s.MicrosoftRefresh, s.Site));
    }
  }
  // The runtime archive of the manifest replaced by `zip`.
  void serveRuntime(const std::string& name, const std::vector<orvanta::testing::ZipEntry>& zip) {
    fs::path file = tmp_.path / name;
    auto st = orvanta::testing::WriteZip(file, zip);
    ASSERT_TRUE(st) << st.error().What();
    std::string content = ReadAll(file);
    digest::Sha256 sum;
    // The manifest gets the true digest and size of the new archive. Otherwise the download check
    // would turn it down first and the row would not reach the unpacking rules it is about.
    sum.Update(content);
    std::string sha = sum.HexDigest().value_or("");
    site_->Serve("/runtimes/" + name, content);
    // The edit outlives this call, as the site applies it to manifests it serves later, so the
    // lambda holds copies and no references to locals. check() takes it away with an empty edit.
    site_->EditManifests(
        [name, sha, size = static_cast<int64_t>(content.size())](manifest::Manifest& m) {
          if (!m.runtime) return;
          // Keeps the address up to and including its last slash and swaps the name:
          // ".../runtimes/old.zip" becomes ".../runtimes/java-17-link.zip", which is the path
          // served above.
          m.runtime->url = m.runtime->url.substr(0, m.runtime->url.rfind('/') + 1) + name;
          m.runtime->path = name;
          m.runtime->sha256 = sha;
          m.runtime->size = size;
        });
  }

  static orvanta::testing::TempDir* build_;
  // The order of these members matters. home_ and the two environment variables are built from
  // tmp_, and destruction runs backwards, so the site and the variables are gone before the folder
  // is.
  orvanta::testing::TempDir tmp_{"faults"};
  fs::path home_ = tmp_.path / "home";
  EnvVar homeEnv_{"ORVANTA_LAUNCHER_HOME", home_.string()};
  EnvVar dataEnv_{"XDG_DATA_HOME", (tmp_.path / "data").string()};
  std::unique_ptr<devsite::Site> site_;
  std::string url_;
  // Read when launcher() builds an App's options, so a row must change it before it connects and
  // its heal must put it back.
  std::chrono::seconds stall_{0};
  // The files of the unedited manifest, taken once at the start; their digests are what a
  // recovered instance has to match.
  std::vector<manifest::File> build_files_;
  std::vector<std::string> tokens_;  // of sites stopped meanwhile
  int children_ = 0;
  // Guards progress_ and nothing else.
  std::mutex mu_;
  std::vector<json::Json> progress_;
};

orvanta::testing::TempDir* FaultMatrix::build_ = nullptr;

// Compares the six fields SettingsOf() fills. A field added there has to be added here too, or a
// mix of two writes could differ in it unnoticed.
bool same(const store::Settings& a, const store::Settings& b) {
  return a.APIBase == b.APIBase && a.Java8 == b.Java8 && a.Java21 == b.Java21 &&
         a.Remember == b.Remember && a.MemoryMB == b.MemoryMB && a.TechnicalMode == b.TechnicalMode;
}
bool same(const store::Secrets& a, const store::Secrets& b) {
  return a.RefreshToken == b.RefreshToken && a.MicrosoftRefresh == b.MicrosoftRefresh &&
         a.Site == b.Site;
}

void FaultMatrix::expectOneOf(const std::string& what, const std::vector<std::string>& tags) {
  std::vector<std::string> all = tags;
  all.push_back("old");
  bool found = false;
  if (what == "settings") {
    // LoadSettings hands back plain settings with no error to test, so a damaged file can show
    // itself only by matching none of the writers below.
    auto now = store::LoadSettings(home_, "none");
    for (const auto& tag : all) {
      // Two indices cover any number of writes, because the content depends only on whether the
      // index is odd: write 7 equals write 1 and write 24 equals write 0.
      for (long i : {0, 1}) found |= same(now, faults::SettingsOf(tag, i));
    }
    EXPECT_TRUE(found) << "settings now: " << now.APIBase;
  } else {
    auto now = store::LoadSecrets(home_);
    // Unlike settings, secrets report a failed load, and a file cut short by a kill must not lead
    // to one.
    ASSERT_TRUE(now) << now.error().What();
    for (const auto& tag : all) {
      for (long i : {0, 1}) found |= same(*now, faults::SecretsOf(tag, i));
    }
    EXPECT_TRUE(found) << "secrets now: " << now->MicrosoftRefresh;
  }
}

std::vector<fs::path> FaultMatrix::temporaries() {
  std::vector<fs::path> out;
  // Looks at the home folder itself and not below it, which is where the settings and secrets
  // files lie.
  for (const auto& e : fs::directory_iterator(home_)) {
    if (e.path().filename().string().find(".tmp-") != std::string::npos) out.push_back(e.path());
  }
  return out;
}

// The text a child launcher printed as its error.
Outcome fromText(const std::string& text) {
  // A child that printed no error becomes a success here, and a row that expects a text then fails
  // on the mismatch.
  return text.empty() ? Outcome{} : Outcome{Error(text)};
}

std::vector<Row> FaultMatrix::rows() {
  // A copy, since the disk row's function keeps it and the expected texts below use its size.
  const manifest::File big = bigFile();
  const std::string javaZip = "java-17-" + javaOs() + "-amd64.zip";
  std::vector<Row> out;

  // The site.
  out.push_back(
      {.name = "a body shorter than the file, cleanly ended",
       .provoke =
           [](FaultMatrix& t) {
             // The site ends the body at half the length, so a file of 1000 bytes gives "размер
             // 500, ожидался 1000". The clean end matters: only the size tells the launcher that
             // something is missing.
             t.site_->SetFault({.kind = devsite::FaultKind::ShortBody, .match = kBigFile});
             return t.connect();
           },
       .want = fmt::format("{}: размер {}, ожидался {}", kBigFile, big.size / 2, big.size)});
  out.push_back(
      {.name = "500 once, then the file", .provoke = [](FaultMatrix& t) {
         // One failure leaves the second attempt to succeed, so the row expects no error and looks
         // for the retry in the progress messages instead.
         t.site_->SetFault({.kind = devsite::FaultKind::Status500, .match = kBigFile, .times = 1});
         Outcome o = t.connect();
         auto d = t.messages("download");
         EXPECT_NE(std::find(d.begin(), d.end(), "Загрузка " + kBigFile + ": попытка 2 из 3"),
                   d.end());
         return o;
       }});
  // Once bytes have come, libcurl's speed check looks five seconds back: a
  // body that sends nothing from the start meets the stall time at once.
  out.push_back(
      {.name = "a silent body ended by the stall time-out, then the file",
       .provoke =
           [](FaultMatrix& t) {
             // Must come before connect(), which copies the value into the new App's options.
             t.stall_ = std::chrono::seconds(1);
             t.site_->SetFault({.kind = devsite::FaultKind::Silent, .match = kBigFile, .times = 1});
             Outcome o = t.connect();
             auto d = t.messages("download");
             EXPECT_NE(std::find(d.begin(), d.end(), "Загрузка " + kBigFile + ": попытка 2 из 3"),
                       d.end());
             return o;
           },
       .heal =
           [](FaultMatrix& t) {
             t.stall_ = std::chrono::seconds(0);
             t.site_->ReleaseStall();
           }});
  out.push_back({.name = "an HTML 502 from a proxy instead of the manifest",
                 .provoke =
                     [](FaultMatrix& t) {
                       // Matching the manifest's path alone lets the sign-in before it pass as
                       // usual.
                       t.site_->SetFault({.kind = devsite::FaultKind::Html502,
                                          .match = "/api/v1/launcher/manifest/demo"});
                       return t.connect();
                     },
                 .want = "HTTP 502"});
  out.push_back(
      {.name = "a 9 MiB server list",
       .provoke =
           [](FaultMatrix& t) {
             // Signs in before the fault is set, so the App already has a list to lose and the
             // oversized answer meets RefreshServers alone.
             auto app = t.launcher();
             t.site_->SetFault({.kind = devsite::FaultKind::Oversize, .match = "/api/v1/servers"});
             auto view = app->RefreshServers();
             bool sent = false;
             for (const auto& r : t.site_->Requests()) {
               // The shift binds tighter than the comparison, so this asks for at least 9437184
               // bytes. It ties the refusal to a body that really was that large and not to some
               // other failure.
               sent |= r.path == "/api/v1/servers" && r.bytes >= int64_t{9} << 20;
             }
             EXPECT_TRUE(sent) << "no 9 MiB list was sent";
             if (view) return Outcome{};
             // The list the player had stays.
             EXPECT_TRUE(app->State().Servers);
             // Cleared here and not left to check(), because the same App has to recover without a
             // new sign-in.
             t.site_->SetFault({});
             auto again = app->RefreshServers();
             EXPECT_TRUE(again && again->Servers && again->Servers->size() == 4u);
             return Outcome{view.error()};
           },
       .want = "127.0.0.1 прислал ответ, который лаунчер не понимает: попробуйте позже или "
               "сообщите администрации сайта"});
  out.push_back({.name = "a build entry that climbs out of the instance",
                 .provoke =
                     [](FaultMatrix& t) {
                       t.site_->EditManifests([](manifest::Manifest& m) {
                         // A copy of a good entry, so its path is the one thing wrong with it. It
                         // goes to the end of the list, and the number in the expected text is its
                         // place there: the text changes when the demo build gains or loses a
                         // file.
                         manifest::File evil = m.files.front();
                         evil.path = "../escape.jar";
                         m.files.push_back(evil);
                       });
                       Outcome o = t.connect();
                       // One step up from instances/demo is instances, where the file would have
                       // landed.
                       EXPECT_FALSE(fs::exists(t.home_ / "instances" / "escape.jar"));
                       return o;
                     },
                 .want = "файл 10: выход за каталог сборки запрещён"});
  out.push_back({.name = "a manifest of another server",
                 .provoke =
                     [](FaultMatrix& t) {
                       // The "offline" profile exists on the site, so the manifest looks valid in
                       // itself and fails only against the server that was asked for.
                       t.site_->EditManifests([](manifest::Manifest& m) { m.id = "offline"; });
                       return t.connect();
                     },
                 .want = "манифест относится к другому профилю"});
  out.push_back({.name = "a runtime archive with a symbolic link",
                 .provoke =
                     [this](FaultMatrix& t) {
                       serveRuntime("java-17-link.zip",
                                    {orvanta::testing::Dir("jdk/bin/"),
                                     orvanta::testing::Symlink("jdk/bin/java", "/bin/sh")});
                       Outcome o = t.connect();
                       EXPECT_FALSE(fs::exists(t.runtimes() / ("java-17-" + javaOs() + "-amd64")))
                           << "half an install";
                       return o;
                     },
                 .want = "ссылки в архиве Java запрещены"});
  out.push_back({.name = "a runtime archive with a climbing entry",
                 .provoke =
                     [this](FaultMatrix& t) {
                       // Unpacked in runtimes/X, the second path leaves jdk, X and runtimes and
                       // ends at climbed in the home folder; from a folder one level deeper it
                       // would end in runtimes. Both places are checked below.
                       serveRuntime("java-17-climb.zip",
                                    {orvanta::testing::File("jdk/bin/java", "#!/bin/sh\n", 0755),
                                     orvanta::testing::File("jdk/../../../climbed", "x")});
                       Outcome o = t.connect();
                       EXPECT_FALSE(fs::exists(t.home_ / "climbed"));
                       EXPECT_FALSE(fs::exists(t.runtimes() / "climbed"));
                       return o;
                     },
                 .want = "архив Java содержит недопустимый путь"});
  out.push_back({.name = "the site killed mid-download, then started again",
                 .provoke =
                     [](FaultMatrix& t) {
                       t.site_->SetFault({.kind = devsite::FaultKind::Stall, .match = kBigFile});
                       auto app = t.launcher();
                       Outcome o;
                       // The thread writes o and the test reads it after the join, so the result
                       // needs no lock.
                       std::thread run([&] { o = t.connect(*app); });
                       bool arriving = orvanta::testing::WaitUntil(
                           [&] { return fs::exists(t.instance() / (kBigFile + ".part")); });
                       EXPECT_TRUE(arriving);
                       // Read before stopSite(), which destroys the site object.
                       int port = t.site_->Port();
                       // The stop has to come before the join, as it is what breaks the stalled
                       // transfer the thread waits on. The new site starts only after the join, or
                       // one of the launcher's retries could reach it and succeed.
                       t.stopSite();
                       run.join();
                       t.startSite(port);
                       return o;
                     },
                 .want = kBigFile + ": ",
                 .prefix = true});

  // The disk.
  out.push_back({.name = "the disk fills up during a download",
                 .provoke =
                     [big](FaultMatrix& t) {
                       // The child reads the site's address from launcher.json and does not write
                       // it, unlike launcher().
                       t.pointAtSite();
                       // A file-size limit stands in for the full disk: at a third of the file's
                       // size the write fails partway through. The limit holds for each file the
                       // child writes, its redirected output included, so the progress text has to
                       // stay below it.
                       auto c = t.child({"connect", "demo", "fsize", std::to_string(big.size / 3)});
                       if (!c) return Outcome{Error("no child")};
                       // Exit code 1 means the child reported a launcher error; it uses 2 for
                       // wrong arguments and 3 when it could not set up the limit. The -1 stands
                       // for a failed wait.
                       EXPECT_EQ(c->child.Wait().value_or(-1), 1) << c->Output();
                       return fromText(c->ErrorText());
                     },
                 .want = kBigFile + ": write ",
                 .prefix = true});
  out.push_back({.name = "a read-only instance folder",
                 .provoke =
                     [](FaultMatrix& t) {
                       t.pointAtSite();
                       // Creating a file needs write permission on its folder, so the launcher
                       // cannot open its ".part" here, while files already there stay readable.
                       fs::permissions(t.instance() / "versions" / "1.20.1", fs::perms(0555));
                       // With nodac the child drops the capabilities that pass over permission
                       // bits; without it the row would not fail when the tests run as root.
                       auto c = t.child({"connect", "demo", "nodac"});
                       if (!c) return Outcome{Error("no child")};
                       EXPECT_EQ(c->child.Wait().value_or(-1), 1) << c->Output();
                       return fromText(c->ErrorText());
                     },
                 .want = kBigFile + ": open ",
                 .prefix = true,
                 .heal =
                     [](FaultMatrix& t) {
                       fs::permissions(t.instance() / "versions" / "1.20.1", fs::perms(0755));
                     }});

  // The process.
  out.push_back({.name = "the launcher killed during a download",
                 .provoke =
                     [](FaultMatrix& t) {
                       t.pointAtSite();
                       t.site_->SetFault({.kind = devsite::FaultKind::Stall, .match = kBigFile});
                       auto c = t.child({"connect", "demo"});
                       if (!c) return Outcome{Error("no child")};
                       EXPECT_TRUE(orvanta::testing::WaitUntil(
                           [&] { return fs::exists(t.instance() / (kBigFile + ".part")); }));
                       c->child.Kill();
                       // The exit code shows that the kill ended the child and that it had not
                       // finished or failed by itself before.
                       EXPECT_EQ(c->child.Wait().value_or(-1), orvanta::testing::kKilledExitCode);
                       // Stricter than the check all rows share: the stalled download cannot have
                       // finished, so the target must still hold the stale text, with the new
                       // bytes kept apart in the ".part" file.
                       EXPECT_EQ(ReadAll(t.instance() / kBigFile), kStale);
                       return Outcome{};
                     },
                 .heal = [](FaultMatrix& t) { t.site_->ReleaseStall(); },
                 .killed = true});
  for (std::string what : {"settings", "secrets"}) {
    out.push_back({.name = "the launcher killed during " + what + " writes",
                   .provoke =
                       [what](FaultMatrix& t) {
                         // Puts a complete file in place first, so that a kill before the first
                         // write still leaves something valid to load.
                         t.writeOld(what);
                         // Killed after 0, 1, 3, ... finished writes: each kill lands
                         // somewhere in the next one.
                         for (size_t after : {0, 1, 3, 7, 15}) {
                           SCOPED_TRACE(after);
                           // Count 0 makes the child write until it is killed, so it cannot run
                           // out of writes before the kill arrives.
                           auto c = t.child({what, t.home_.string(), "one", "0"});
                           if (!c) break;
                           // With after at 0 this holds at once, and the kill may even land before
                           // the child has written anything.
                           EXPECT_TRUE(orvanta::testing::WaitUntil(
                               [&] { return lines(*c, "wrote ") >= after; }));
                           c->child.Kill();
                           (void)c->child.Wait();
                           // The child must have died from the kill alone; a write that failed by
                           // itself would make the check of the file say little.
                           EXPECT_TRUE(lines(*c, "error") == 0) << c->Output();
                           t.expectOneOf(what, {"one"});
                         }
                         // A killed writer leaves its temporary file; once
                         // that is old, the next write takes it away. One is
                         // planted, so that the check holds whatever the
                         // kills left.
                         WriteAll(t.home_ / (what == "settings" ? "launcher.json.tmp-planted"
                                                                : "secrets.bin.tmp-planted"),
                                  "left by a writer that died");
                         auto left = t.temporaries();
                         for (const auto& f : left) {
                           // Moves the files an hour into the past, since the clean-up goes by age
                           // and a fresh one might belong to a living writer.
                           fs::last_write_time(f, fs::last_write_time(f) - std::chrono::hours(1));
                         }
                         t.writeOld(what);
                         EXPECT_EQ(t.temporaries(), std::vector<fs::path>{});
                         return Outcome{};
                       },
                   .killed = true});
    out.push_back(
        {.name = "two launchers write " + what + " at once", .provoke = [what](FaultMatrix& t) {
           t.writeOld(what);
           // Both children are started before either is waited for, so that their writes can
           // overlap.
           auto a = t.child({what, t.home_.string(), "left", "25"});
           auto b = t.child({what, t.home_.string(), "right", "25"});
           if (!a || !b) return Outcome{Error("no child")};
           // Exit code 0 means all 25 writes went through: neither writer may fail because of the
           // other.
           EXPECT_EQ(a->child.Wait().value_or(-1), 0) << a->Output();
           EXPECT_EQ(b->child.Wait().value_or(-1), 0) << b->Output();
           t.expectOneOf(what, {"left", "right"});
           return Outcome{};
         }});
  }

  // Two launchers on one home, as two Apps in this process: the locks are
  // the operating system's, held per open file.
  out.push_back({.name = "two launchers connect to one server",
                 .provoke =
                     [](FaultMatrix& t) {
                       t.site_->SetFault({.kind = devsite::FaultKind::Stall, .match = kBigFile});
                       auto first = t.launcher();
                       Outcome one;
                       std::thread run([&] { one = t.connect(*first); });
                       // The second launcher must come while the first is inside its download;
                       // started earlier, it could win the lock itself.
                       EXPECT_TRUE(orvanta::testing::WaitUntil(
                           [&] { return fs::exists(t.instance() / (kBigFile + ".part")); }));
                       // The stall is released only after this returns, so the second launcher has
                       // to be turned away at once; if it waited for the first, the two would
                       // block each other.
                       Outcome two = t.connect(*t.launcher());
                       t.site_->ReleaseStall();
                       run.join();
                       EXPECT_FALSE(one.error) << one.text();
                       return two;
                     },
                 .want = "подключение к этому серверу уже выполняется"});
  out.push_back({.name = "two launchers install one Java runtime for two servers",
                 .provoke = [javaZip](FaultMatrix& t) {
                   // The last row's game may still run from there (Windows
                   // keeps a running program's file).
                   EXPECT_FALSE(orvanta::testing::RemoveAllWhenFree(
                       t.runtimes(), std::chrono::milliseconds(kPatience)));
                   t.site_->SetFault({.kind = devsite::FaultKind::Stall, .match = "/runtimes/"});
                   // The log has to start empty here, as fetches() counts the downloads of this
                   // row alone.
                   t.site_->ClearRequests();
                   // Both launchers are made before either thread starts, because making one
                   // clears the shared progress list and would lose a message counted below.
                   auto first = t.launcher();
                   auto second = t.launcher();
                   Outcome one, two;
                   std::thread a([&] { one = t.connect(*first, "demo"); });
                   std::thread b([&] { two = t.connect(*second, "offline"); });
                   auto java = [&] { return t.messages("java").size(); };
                   auto fetches = [&] {
                     size_t n = 0;
                     for (const auto& r : t.site_->Requests())
                       n += r.path == "/runtimes/" + javaZip;
                     return n;
                   };
                   // Both runs reach the runtime while its download stalls.
                   EXPECT_TRUE(orvanta::testing::WaitUntil([&] {
                     // Two "java" messages mean one from each run, as both Apps emit into the same
                     // list; the ".part" file shows that one of them is already downloading.
                     return java() == 2u &&
                            fs::exists(t.runtimes() / "cache" / (javaZip + ".part"));
                   }));
                   t.site_->ReleaseStall();
                   a.join();
                   b.join();
                   EXPECT_FALSE(one.error) << one.text();
                   // The second launcher has to wait for the first one's install and then use it.
                   EXPECT_EQ(fetches(), 1u) << "the second launcher downloaded it again";
                   return two;
                 }});

  // The game's own output.
  out.push_back(
      {.name = "a game that prints its access token and dies",
       .provoke =
           [](FaultMatrix& t) {
             fs::path args = t.tmp_.path / "game-args";
             auto java = orvanta::testing::InstallFakeJava(
                 t.tmp_.path / "jdk" / "bin",
                 orvanta::testing::FakeJava{.versionLines = orvanta::testing::VersionLines(17),
                                            .printArgs = true,
                                            .argsFile = files::FromPath(args),
                                            .gameExit = 1});
             EXPECT_TRUE(java);
             // The watch ends when the game does; a short one could end
             // before a slow (sanitized) stand-in has even died.
             Outcome o =
                 t.connect(*t.launcher(java ? java->string() : "", std::chrono::seconds(60)));
             std::string all = ReadAll(args), token;
             size_t at = all.find("--accessToken\n");
             if (at != std::string::npos) {
               // The marker with its newline is 14 characters, so the token starts at at + 14 and
               // runs to the next newline. With the marker at 0 and a newline at 50, the length is
               // 50 - 0 - 14 = 36.
               token = all.substr(at + 14, all.find('\n', at + 14) - at - 14);
             }
             // Makes sure a real token was read. An empty one would be found in any text and make
             // the next check fail for the wrong reason.
             EXPECT_GE(token.size(), 16u);
             EXPECT_EQ(o.text().find(token), std::string::npos);
             // The argument's name stays and its value is masked, which also proves that the
             // game's output did reach the error text.
             EXPECT_NE(o.text().find("--accessToken\n***\n"), std::string::npos) << o.text();
             return o;
           },
       .want = "игра завершилась во время запуска: exit status 1\n",
       .prefix = true});
  return out;
}

void FaultMatrix::check(const Row& row) {
  // The instance as a player has it: verified once, then one file out of date.
  WriteAll(instance() / kBigFile, kStale);
  // Taken after the stale text is written, so "as before" includes the outdated file.
  const auto before = digests();
  site_->ClearRequests();

  Outcome got = row.provoke(*this);
  // These are EXPECT checks, so a wrong text does not keep the row from being healed for the ones
  // after it.
  if (row.want.empty()) {
    EXPECT_FALSE(got.error) << got.text();
  } else if (row.prefix) {
    EXPECT_TRUE(got.text().starts_with(row.want)) << got.text();
  } else {
    EXPECT_EQ(got.text(), row.want);
  }
  const std::string said = got.error ? got.text() : "(succeeded)";
  std::cout << "  " << row.name << ": " << said.substr(0, said.find('\n')) << "\n";

  for (const auto& f : build_files_) {
    // Each file is judged alone, so an instance with some files old and some new passes, but one
    // with half-written content does not.
    std::string now = digest::FileSha256(instance() / f.path).value_or("");
    EXPECT_TRUE(now == before.at(f.path) || now == f.sha256) << f.path << " is neither old nor new";
  }
  // A killed launcher had no chance to tidy up; its leftovers are checked after the recovery run
  // instead.
  if (!row.killed) {
    EXPECT_EQ(partFiles(), std::vector<fs::path>{});
  }
  EXPECT_EQ(leaks({got.text()}), std::vector<std::string>{});

  // The order matters: the fault and the manifest edits go first, then the row's own heal, and
  // only then may the next run start.
  site_->SetFault({});
  site_->EditManifests({});
  if (row.heal) row.heal(*this);
  Outcome next = connect();
  EXPECT_FALSE(next.error) << "the next run: " << next.text();
  // No old content is accepted now: the recovery run must bring the whole build up to the
  // manifest.
  for (const auto& f : build_files_) {
    EXPECT_EQ(digest::FileSha256(instance() / f.path).value_or(""), f.sha256) << f.path;
  }
  // Holds for killed rows too, so the next run has to clear away what the dead launcher left.
  EXPECT_EQ(partFiles(), std::vector<fs::path>{});
  EXPECT_EQ(leaks({next.text()}), std::vector<std::string>{});
}

TEST_F(FaultMatrix, EachFaultIsReportedAndLeavesTheInstanceWhole) {
  // Has to come first: rows(), digests() and check() all work from this list, and an empty one
  // would leave the loops over it with nothing to check.
  build_files_ = siteManifest().files;
  // Installs the build and the runtime without a fault, giving the rows a verified instance to
  // damage.
  auto first = connect();
  ASSERT_FALSE(first.error) << first.text();
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    check(row);
    // A failed ASSERT in a helper returns from that helper only. Without this stop, later rows
    // could go on with no running site.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace orvanta::app
