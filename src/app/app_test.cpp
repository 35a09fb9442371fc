/*
 * Drives an App against a fake site and a home folder on disk, then compares the View, the files
 * and the requests the site received. Tests put launcher.json and secrets.bin in place before
 * calling startup, because that call reads them; until then an App shows empty values. A second
 * App on the same folder plays the next start of the program. The site hands out ref-1 for a
 * sign-in and ref-2 for a renewal, so the token on disk tells which of the two wrote it last.
 */
#include "app/app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_test.hpp"
#include "testing/fake_site/fake_site.hpp"
#include "testing/support/support.hpp"

namespace orvanta::app {
namespace {

namespace fs = std::filesystem;
using orvanta::testing::Answer;
using orvanta::testing::EnvVar;
using orvanta::testing::FakeSite;
using orvanta::testing::ReadAll;
using orvanta::testing::Received;
using orvanta::testing::WriteAll;

// Compares whole texts, so the key order counts too. The first App is never started, which is why
// its apiBase is empty instead of the default site.
TEST_F(AppTest, ViewJson) {
  App app;
  EXPECT_EQ(json::Dump(ToJson(app.State())),
            R"({"loggedIn":false,"login":"","apiBase":"","java8":"","java21":"",)"
            R"("remember":false,"memoryMB":0,"technicalMode":false,"servers":null,"notice":""})");

  View v;
  v.LoggedIn = true;
  v.Login = "steve";
  v.APIBase = "https://a.test";
  v.Java8 = "/j8";
  v.Java21 = "/j21";
  v.Remember = true;
  v.MemoryMB = 4096;
  v.TechnicalMode = true;
  // Puts an empty list into the optional. An unset optional prints as null above, while this one
  // prints as [].
  v.Servers.emplace();
  json::Json j = ToJson(v);
  EXPECT_EQ(json::Dump(j),
            R"({"loggedIn":true,"login":"steve","apiBase":"https://a.test","java8":"/j8",)"
            R"("java21":"/j21","remember":true,"memoryMB":4096,"technicalMode":true,)"
            R"("servers":[],"notice":""})");
}

// Without launcher.json the default address exists in memory only. Being shown a default does not
// count as a change, so no file appears until an operation writes one.
TEST_F(AppTest, StartupWithoutFilesShowsDefaults) {
  App app;
  app.startup(Context::Background());
  View v = app.State();
  EXPECT_EQ(v.APIBase, DefaultSite());
  // An App that never filled in its address would also show an empty one, so an empty default
  // would let the comparison above pass without proving anything.
  EXPECT_FALSE(DefaultSite().empty());
  EXPECT_EQ(v.Java8, "");
  EXPECT_EQ(v.Java21, "");
  EXPECT_FALSE(v.Remember);
  EXPECT_EQ(v.MemoryMB, 0);
  EXPECT_FALSE(v.TechnicalMode);
  EXPECT_FALSE(v.LoggedIn);
  EXPECT_FALSE(v.Servers.has_value());
  EXPECT_FALSE(fs::exists(home_ / "launcher.json")) << "start-up writes nothing";
}

// The second text is valid JSON with strings where a number and a boolean belong: "4096" becomes
// 0, not 4096, and "yes" becomes false. Its empty apiBase falls back to the default site. The file
// must stay byte for byte, so that a slip in a hand edit does not cost the player the rest of it.
TEST_F(AppTest, StartupWithBrokenSettingsKeepsTheFile) {
  std::vector<std::string> files = {
      "not json at all",
      R"({"apiBase":"","memoryMB":"4096","remember":"yes","java8":"/j8"})",
  };
  for (const auto& f : files) {
    WriteAll(home_ / "launcher.json", f);
    App app;
    app.startup(Context::Background());
    View v = app.State();
    EXPECT_EQ(v.APIBase, DefaultSite()) << f;
    EXPECT_EQ(v.MemoryMB, 0) << f;
    EXPECT_FALSE(v.Remember) << f;
    EXPECT_EQ(ReadAll(home_ / "launcher.json"), f);
  }
  EXPECT_EQ(site_.Requests().size(), 0u);
}

TEST_F(AppTest, SettingsOperations) {
  App app;
  app.startup(Context::Background());

  // The address is checked before anything is taken over. The refused call also carries /j8, yet
  // Java8 stays empty in memory and no file is created.
  auto empty = app.SaveSettings("", "/j8", "/j21");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().What(), "укажите адрес сайта");
  EXPECT_EQ(app.State().Java8, "");
  EXPECT_FALSE(fs::exists(home_ / "launcher.json"));

  // Only the empty string is refused. Blanks are neither trimmed nor rejected, and reach the file
  // as they were given.
  auto blanks = app.SaveSettings("  ", "/j8", "/j21");
  ASSERT_TRUE(blanks) << blanks.error().What();
  EXPECT_EQ(blanks->APIBase, "  ");
  EXPECT_EQ(blanks->Java8, "/j8");
  EXPECT_EQ(blanks->Java21, "/j21");
  EXPECT_EQ(store::LoadSettings(home_, "x").APIBase, "  ");

  // The accepted values run from 1024 to 8192 in steps of 512; 1536 is the first step above the
  // lower end.
  for (int64_t good : {1024, 1536, 8192}) {
    auto r = app.SetMemory(good);
    ASSERT_TRUE(r) << good;
    EXPECT_EQ(r->MemoryMB, good);
    EXPECT_EQ(store::LoadSettings(home_, "x").MemoryMB, good);
  }
  std::string saved = ReadAll(home_ / "launcher.json");
  // 512 and 8704 lie one step outside either end, and 1025 is inside the range but off the step.
  // Each refusal must leave 8192, the last accepted value, in memory, and the file as it was read
  // just above.
  for (int64_t bad : {0, 512, 1000, 1025, 8704, -1024}) {
    auto r = app.SetMemory(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().What(), kMemoryMessage);
    EXPECT_EQ(app.State().MemoryMB, 8192);
  }
  EXPECT_EQ(ReadAll(home_ / "launcher.json"), saved);

  auto on = app.SetTechnicalMode(true);
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->TechnicalMode);
  EXPECT_TRUE(store::LoadSettings(home_, "x").TechnicalMode);
  auto off = app.SetTechnicalMode(false);
  ASSERT_TRUE(off);
  EXPECT_FALSE(store::LoadSettings(home_, "x").TechnicalMode);
}

// A file where the home folder should be: start-up stays empty, every settings
// operation reports the folder's error and keeps the value in memory, and the
// next successful write stores it.
TEST_F(AppTest, HomeFolderBlockedByAFile) {
  WriteAll(root_ / "blocker", "x");
  // A parent that is a plain file makes creating the folder fail even for root, which permission
  // bits would not do.
  fs::path blocked = root_ / "blocker" / "home";
  EnvVar env("ORVANTA_LAUNCHER_HOME", blocked.string());
  std::string want = "mkdir " + blocked.string() + ": Not a directory";

  App app;
  app.startup(Context::Background());
  // Not even the default site is filled in here, unlike a start with a usable folder and no
  // settings file.
  EXPECT_EQ(app.State().APIBase, "");

  auto a = app.SaveSettings(site_.Url(), "", "");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().What(), want);
  auto b = app.SetMemory(2048);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().What(), want);
  auto c = app.SetTechnicalMode(true);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().What(), want);
  View v = app.State();
  EXPECT_EQ(v.APIBase, site_.Url());
  EXPECT_EQ(v.MemoryMB, 2048);
  EXPECT_TRUE(v.TechnicalMode);

  // Signing in still works; nothing can be remembered, and the player is told.
  auto in = app.Login("steve", "pw", true);
  ASSERT_FALSE(in);
  EXPECT_EQ(in.error().What(), std::string(kNotRemembered) + want);
  EXPECT_TRUE(app.State().LoggedIn);
  EXPECT_EQ(ReadAll(root_ / "blocker"), "x");
  // The sign-in ticked Remember in memory although it could store nothing, and a sign-out leaves
  // that tick alone.
  EXPECT_TRUE(app.Logout().Remember);

  // A single write now brings the file up to date with everything that failed before. The call
  // only turns technical mode off, yet the address, 2048 and the Remember tick must reach the disk
  // with it, so a write has to store all settings and not just the changed one.
  fs::remove(root_ / "blocker");
  ASSERT_TRUE(app.SetTechnicalMode(false));
  store::Settings s = store::LoadSettings(blocked, "x");
  EXPECT_EQ(s.APIBase, site_.Url());
  EXPECT_EQ(s.MemoryMB, 2048);
  EXPECT_TRUE(s.Remember);
}

// Three starts share one home folder. The first signs in with remember and leaves ref-1; the
// second renews it to ref-2 and then signs in without remember, which empties it; the third finds
// no token and sends nothing. ms-1 lives in the same secrets file, so each rewrite of the site's
// token has to carry it along.
TEST_F(AppTest, RememberRenewAndForget) {
  saveSettings(false);
  saveSecrets("", "ms-1");
  {
    App app;
    app.startup(Context::Background());
    auto v = app.Login("steve", "pa ss ", true);
    ASSERT_TRUE(v) << v.error().What();
    EXPECT_TRUE(v->LoggedIn);
    EXPECT_EQ(v->Login, "steve");
    EXPECT_TRUE(v->Remember);
    ASSERT_TRUE(v->Servers.has_value());
    ASSERT_EQ(v->Servers->size(), 1u);
    EXPECT_EQ((*v->Servers)[0].Name, "Один");

    auto login = site_.Requests("POST", kLoginPath);
    ASSERT_EQ(login.size(), 1u);
    // The blank at the end of the password is still there. Trimming it would lock out a player
    // whose password really ends in one.
    EXPECT_EQ(login[0].body, R"({"login":"steve","password":"pa ss "})");
    EXPECT_FALSE(login[0].HasHeader("Authorization"));
    auto list = site_.Requests("GET", kServersPath);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list[0].HasHeader("Authorization"))
        << "the list after sign-in goes without a bearer";

    EXPECT_TRUE(store::LoadSettings(home_, "x").Remember);
    store::Secrets s = secretsOnDisk();
    EXPECT_EQ(s.RefreshToken, "ref-1");
    EXPECT_EQ(s.MicrosoftRefresh, "ms-1");
  }
  // Forgets the first start's requests, so that the counts of one below belong to the renewal
  // alone.
  site_.ClearRequests();
  {
    // The next start renews without the password.
    App app;
    app.startup(Context::Background());
    View v = app.State();
    EXPECT_TRUE(v.LoggedIn);
    EXPECT_EQ(v.Login, "steve");
    ASSERT_TRUE(v.Servers.has_value());
    EXPECT_EQ(v.Servers->size(), 1u);
    auto refresh = site_.Requests("POST", kRefreshPath);
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_EQ(refresh[0].body, R"({"refreshToken":"ref-1"})");
    auto list = site_.Requests("GET", kServersPath);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list[0].HasHeader("Authorization"));
    store::Secrets s = secretsOnDisk();
    // The token in the answer replaces the one just sent, so a further start would send ref-2.
    EXPECT_EQ(s.RefreshToken, "ref-2");
    EXPECT_EQ(s.MicrosoftRefresh, "ms-1");

    // Signing in again without remember forgets the token, without revoking it.
    ASSERT_TRUE(app.Login("steve", "pw", false));
    EXPECT_EQ(count("POST", kLogoutPath), 0u);
    s = secretsOnDisk();
    EXPECT_EQ(s.RefreshToken, "");
    EXPECT_EQ(s.MicrosoftRefresh, "ms-1");
    EXPECT_FALSE(store::LoadSettings(home_, "x").Remember);
  }
  site_.ClearRequests();
  {
    App app;
    app.startup(Context::Background());
    EXPECT_FALSE(app.State().LoggedIn);
    EXPECT_EQ(site_.Requests().size(), 0u);
  }
}

// Tokens belong to the site that issued them: another site address signs
// out, forgets the remembered sign-in and sends the tokens nowhere.
TEST_F(AppTest, AnotherSiteAddressSignsOut) {
  // The second site would accept a renewal and hand out a list. A token sent there by mistake
  // would therefore succeed and show in its requests, not fail unnoticed.
  FakeSite other;
  other.On("GET", kServersPath, Answer{.body = kServersBody});
  other.On("POST", kRefreshPath, Answer{.body = tokensBody("acc-x", "ref-x")});
  saveSettings(false);
  saveSecrets("", "ms-1");
  App app;
  app.startup(Context::Background());
  ASSERT_TRUE(app.Login("steve", "pw", true));
  store::Secrets s = secretsOnDisk();
  EXPECT_EQ(s.RefreshToken, "ref-1");
  // The issuing address is stored beside the token, so that a later start can tell whether the
  // token belongs to the site in the settings.
  EXPECT_EQ(s.Site, site_.Url());

  // The same site written differently keeps the sign-in.
  auto same = app.SaveSettings(site_.Url() + "/", "", "");
  ASSERT_TRUE(same) << same.error().What();
  EXPECT_TRUE(same->LoggedIn);
  EXPECT_EQ(same->Notice, "");
  EXPECT_EQ(secretsOnDisk().RefreshToken, "ref-1");

  // The settings change itself succeeds, so the result is a View and not an error; the sign-out it
  // causes is told through Notice.
  auto moved = app.SaveSettings(other.Url(), "", "");
  ASSERT_TRUE(moved) << moved.error().What();
  EXPECT_FALSE(moved->LoggedIn);
  EXPECT_EQ(moved->Login, "");
  EXPECT_FALSE(moved->Servers.has_value());
  EXPECT_EQ(moved->Notice, kSiteChangedNotice);
  EXPECT_TRUE(moved->Remember) << "the player's choice stays";
  EXPECT_EQ(app.State().Notice, "") << "said once";
  s = secretsOnDisk();
  EXPECT_EQ(s.RefreshToken, "");
  // The issuer goes together with its token. The Microsoft token was not issued by the site and
  // stays.
  EXPECT_EQ(s.Site, "");
  EXPECT_EQ(s.MicrosoftRefresh, "ms-1");

  // Tries the list, Connect, a sign-out and a fresh start in turn. After all four the new site
  // must still have received nothing.
  auto list = app.RefreshServers();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().What(), "сначала войдите");
  EXPECT_FALSE(app.Connect("demo", 0, false));
  app.Logout();
  App next;
  next.startup(Context::Background());
  EXPECT_FALSE(next.State().LoggedIn);
  EXPECT_TRUE(other.Requests().empty()) << "no token went to the new site";
}

TEST_F(AppTest, StartupRenewsOnlyWithTheSiteThatIssuedTheToken) {
  FakeSite other;
  other.On("POST", kRefreshPath, Answer{.body = tokensBody("acc-x", "ref-x")});
  struct Case {
    std::string name;
    std::string issuer;  // "SITE": the settings' site; "OTHER": another one
    bool renews;
  };
  const std::vector<Case> cases = {
      {"a file written before the issuer was kept", "", true},
      {"the settings' site", "SITE", true},
      {"another site", "OTHER", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    saveSettings(true);
    // The added slash makes the stored issuer and the settings differ in spelling, so this case
    // renews only if the comparison ignores a trailing slash. An empty issuer counts as a match,
    // which keeps older files usable.
    std::string issuer = c.issuer == "SITE"    ? site_.Url() + "/"
                         : c.issuer == "OTHER" ? other.Url()
                                               : "";
    // Written anew for each case, because a renewal in the case before has already replaced ref-1.
    ASSERT_TRUE(store::SaveSecrets(home_, "ref-1", "ms-1", issuer));
    site_.ClearRequests();
    App app;
    app.startup(Context::Background());
    EXPECT_EQ(app.State().LoggedIn, c.renews);
    EXPECT_EQ(count("POST", kRefreshPath), c.renews ? 1u : 0u);
    EXPECT_TRUE(other.Requests().empty());
    if (c.renews) {
      // A renewal records the issuer in the settings' spelling, without the slash, and adds it
      // where the file had none.
      EXPECT_EQ(secretsOnDisk().Site, site_.Url());
    }
  }
}

TEST_F(AppTest, RenewalNeedsBothRememberAndAToken) {
  struct Case {
    std::string name;
    bool remember;
    std::optional<std::string> refresh;  // nullopt: no secrets file
  };
  // A missing file and a file with an empty token are separate cases: the first has nothing to
  // open, while the second opens properly and merely holds nothing to send.
  std::vector<Case> cases = {
      {"remember without a secrets file", true, std::nullopt},
      {"remember with an empty token", true, ""},
      {"a token without remember", false, "ref-1"},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left, so that the nullopt case really runs without a file.
    fs::remove(home_ / "secrets.bin");
    saveSettings(c.remember);
    if (c.refresh) saveSecrets(*c.refresh, "ms-1");
    App app;
    app.startup(Context::Background());
    EXPECT_FALSE(app.State().LoggedIn) << c.name;
    // Having nothing to renew with does not untick the player's choice.
    EXPECT_EQ(app.State().Remember, c.remember) << c.name;
    EXPECT_EQ(site_.Requests().size(), 0u) << c.name;
  }
}

// A refused renewal leaves the tick and the token in place, so the next start tries again. The
// list is not asked for, since there is no session to show it in.
TEST_F(AppTest, RefusedRenewalKeepsTheStoredToken) {
  saveSettings(true);
  saveSecrets("ref-old", "ms-1");
  std::string before = ReadAll(home_ / "secrets.bin");
  site_.On("POST", kRefreshPath,
           Answer{.status = 401, .body = R"({"error":{"message":"сессия истекла"}})"});
  App app;
  app.startup(Context::Background());
  View v = app.State();
  EXPECT_FALSE(v.LoggedIn);
  EXPECT_TRUE(v.Remember);
  EXPECT_EQ(count("GET", kServersPath), 0u);
  EXPECT_EQ(ReadAll(home_ / "secrets.bin"), before);
}

// The renewal and the list are separate requests, and the second failing must not undo the first.
// The new token has to be on disk although the list answered 502; otherwise the file would still
// hold ref-1, which this start has already exchanged.
TEST_F(AppTest, RenewalWithAFailingListStaysSignedIn) {
  saveSettings(true);
  saveSecrets("ref-1", "");
  site_.On("GET", kServersPath,
           Answer{.status = 502, .body = "<html>Bad Gateway</html>", .contentType = "text/html"});
  App app;
  app.startup(Context::Background());
  View v = app.State();
  EXPECT_TRUE(v.LoggedIn);
  EXPECT_FALSE(v.Servers.has_value());
  EXPECT_EQ(secretsOnDisk().RefreshToken, "ref-2");
}

// Secrets that cannot be opened count as none: signed out, nothing sent, and
// the next remembered sign-in replaces the file with one that opens.
TEST_F(AppTest, StartupWithUnreadableSecrets) {
  // These are real tokens sealed under another key folder, so the file is well formed and fails to
  // open because of the key.
  const std::string foreign = foreignSecrets(root_, "ref-foreign", "ms-foreign");
  std::string damaged = foreign;
  damaged[damaged.size() - 3] ^= 0x40;
  struct Case {
    std::string name, file;
  };
  std::vector<Case> cases = {{"foreign", foreign}, {"empty", ""}, {"damaged", damaged}};
  for (const auto& c : cases) {
    saveSettings(true, 2048);
    WriteAll(home_ / "secrets.bin", c.file);
    App app;
    app.startup(Context::Background());
    View v = app.State();
    EXPECT_FALSE(v.LoggedIn) << c.name;
    EXPECT_TRUE(v.Remember) << c.name;
    // Settings live in their own file, so unreadable secrets cost the player the sign-in but not
    // the chosen memory.
    EXPECT_EQ(v.MemoryMB, 2048) << c.name;
    EXPECT_EQ(site_.Requests().size(), 0u) << c.name;
    EXPECT_EQ(ReadAll(home_ / "secrets.bin"), c.file) << c.name << ": start-up writes nothing";

    ASSERT_TRUE(app.Login("steve", "pw", true)) << c.name;
    store::Secrets s = secretsOnDisk();
    EXPECT_EQ(s.RefreshToken, "ref-1") << c.name;
    // The old Microsoft token could not be opened, so there is nothing to carry over and the new
    // file holds an empty one.
    EXPECT_EQ(s.MicrosoftRefresh, "") << c.name;
    site_.ClearRequests();
  }
}

// A session is already held when the bad sign-in comes, and the bad one asks for remember. It may
// neither end that session nor tick Remember nor touch either file.
TEST_F(AppTest, FailedLoginChangesNothing) {
  saveSettings(false);
  App app;
  app.startup(Context::Background());
  ASSERT_TRUE(app.Login("steve", "pw", false));
  std::string settingsBefore = ReadAll(home_ / "launcher.json");
  std::string secretsBefore = ReadAll(home_ / "secrets.bin");

  struct Case {
    std::string name;
    Answer answer;
    std::string want;
  };
  // The site's own message is shown when the body carries one. An HTML page has none, so the
  // status becomes the text.
  std::vector<Case> cases = {
      {"refused with the site's message",
       {.status = 401, .body = R"({"error":{"message":"неверный логин или пароль"}})"},
       "неверный логин или пароль"},
      {"an HTML error page",
       {.status = 502, .body = "<html>Bad Gateway</html>", .contentType = "text/html"},
       "HTTP 502"},
  };
  for (const auto& c : cases) {
    site_.Queue("POST", kLoginPath, c.answer);
    auto r = app.Login("steve", "wrong", true);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().What(), c.want) << c.name;
    View v = app.State();
    EXPECT_TRUE(v.LoggedIn) << c.name;
    EXPECT_FALSE(v.Remember) << c.name;
    ASSERT_TRUE(v.Servers.has_value()) << c.name;
    EXPECT_EQ(ReadAll(home_ / "launcher.json"), settingsBefore) << c.name;
    EXPECT_EQ(ReadAll(home_ / "secrets.bin"), secretsBefore) << c.name;
  }
}

TEST_F(AppTest, LoginAgainstAnUnreachableSite) {
  std::string dead;
  {
    // Started only to obtain a working address. The site is gone at the end of the block, which
    // leaves an address where nothing answers.
    FakeSite gone;
    dead = gone.Url();
  }
  ASSERT_TRUE(store::SaveSettings(home_, {dead, "", "", false, 0, false}));
  App app;
  app.startup(Context::Background());
  auto r = app.Login("steve", "pw", true);
  ASSERT_FALSE(r);
  // The player reads what to do about which host, not libcurl's English.
  EXPECT_EQ(r.error().What(), Advice(Errc::Connect, "127.0.0.1"));
  EXPECT_FALSE(app.State().LoggedIn);
  // The sign-in asked for remember, but no token was ever received, so no secrets file may appear.
  EXPECT_FALSE(fs::exists(home_ / "secrets.bin"));
}

// Login returns the list's error although the sign-in held, so an error from it does not mean
// signed out; State has to be asked. The token is stored all the same, and the next start can
// renew with it.
TEST_F(AppTest, FailedListAfterSignIn) {
  saveSettings(false);
  site_.On("GET", kServersPath,
           Answer{.status = 500, .body = R"({"error":{"message":"список недоступен"}})"});
  App app;
  app.startup(Context::Background());
  auto r = app.Login("steve", "pw", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "список недоступен");
  View v = app.State();
  EXPECT_TRUE(v.LoggedIn);
  EXPECT_EQ(v.Login, "steve");
  EXPECT_FALSE(v.Servers.has_value());
  EXPECT_EQ(json::Dump(ToJson(v)["servers"]), "null");
  EXPECT_EQ(secretsOnDisk().RefreshToken, "ref-1");
}

TEST_F(AppTest, LogoutRevokesOnlyARememberedToken) {
  saveSettings(false);
  saveSecrets("", "ms-1");
  App app;
  app.startup(Context::Background());

  ASSERT_TRUE(app.Login("steve", "pw", false));
  View out = app.Logout();
  EXPECT_FALSE(out.LoggedIn);
  EXPECT_EQ(count("POST", kLogoutPath), 0u) << "nothing to revoke without remember";

  ASSERT_TRUE(app.Login("steve", "pw", true));
  // Read after the sign-in, because that is what writes the Remember tick. The sign-out must leave
  // this file alone for the tick to survive.
  std::string settingsBefore = ReadAll(home_ / "launcher.json");
  out = app.Logout();
  auto revoke = site_.Requests("POST", kLogoutPath);
  ASSERT_EQ(revoke.size(), 1u);
  // The token travels in the body, and the request carries no bearer.
  EXPECT_EQ(revoke[0].body, R"({"refreshToken":"ref-1"})");
  EXPECT_FALSE(revoke[0].HasHeader("Authorization"));
  EXPECT_FALSE(out.LoggedIn);
  EXPECT_EQ(out.Login, "");
  EXPECT_FALSE(out.Servers.has_value());
  EXPECT_TRUE(out.Remember) << "the checkbox stays ticked";
  store::Secrets s = secretsOnDisk();
  EXPECT_EQ(s.RefreshToken, "");
  EXPECT_EQ(s.MicrosoftRefresh, "ms-1");
  EXPECT_EQ(ReadAll(home_ / "launcher.json"), settingsBefore) << "settings are not written";

  // A failing revocation does not stop the sign-out.
  ASSERT_TRUE(app.Login("steve", "pw", true));
  site_.Queue("POST", kLogoutPath,
              Answer{.status = 500, .body = "oops", .contentType = "text/plain"});
  // The stored token is erased whatever the site answered. If it stayed, the next start would sign
  // the player in again, because Remember is still ticked.
  out = app.Logout();
  EXPECT_FALSE(out.LoggedIn);
  EXPECT_EQ(secretsOnDisk().RefreshToken, "");
}

TEST_F(AppTest, RefreshServers) {
  // The address's trailing "/" are dropped when a client is built.
  ASSERT_TRUE(store::SaveSettings(home_, {site_.Url() + "//", "", "", false, 0, false}));
  App app;
  app.startup(Context::Background());

  // Refused within the App: without a session no request goes out.
  auto out = app.RefreshServers();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().What(), "сначала войдите");
  EXPECT_EQ(site_.Requests().size(), 0u);

  ASSERT_TRUE(app.Login("steve", "pw", false));
  site_.ClearRequests();
  // Two entries, where the sign-in brought one, show that the refresh replaced the list and did
  // not just return the old one.
  site_.Queue("GET", kServersPath, Answer{.body = R"({"servers":[{"id":"p2"},{"id":"p3"}]})"});
  auto r = app.RefreshServers();
  ASSERT_TRUE(r) << r.error().What();
  ASSERT_EQ(r->Servers->size(), 2u);
  auto list = site_.Requests("GET", kServersPath);
  ASSERT_EQ(list.size(), 1u);
  // The list fetched as part of a sign-in goes without a bearer, but a later refresh sends the
  // access token.
  EXPECT_EQ(list[0].Header("Authorization"), "Bearer acc-1");

  // Status 200 is not enough; a body that does not parse is a failure. The list from the refresh
  // before, p2 and p3, has to stay.
  site_.Queue("GET", kServersPath, Answer{.status = 200, .body = "{not json"});
  auto bad = app.RefreshServers();
  ASSERT_FALSE(bad);
  View v = app.State();
  ASSERT_TRUE(v.Servers.has_value());
  EXPECT_EQ(v.Servers->size(), 2u) << "a failed refresh keeps the previous list";
  EXPECT_EQ((*v.Servers)[1].ID, "p3");
}

TEST_F(AppTest, ServersInTheViewCarryEveryKey) {
  saveSettings(false);
  App app;
  app.startup(Context::Background());
  auto r = app.Login("steve", "pw", false);
  ASSERT_TRUE(r) << r.error().What();
  json::Json servers = ToJson(*r)["servers"];
  ASSERT_EQ(servers.size(), 1u);
  // The expected keys come from a default Server, so a field added to its JSON is covered here
  // without a change. Comparing vectors checks their order as well.
  json::Json want = client::ToJson(client::Server{});
  std::vector<std::string> keys, wantKeys;
  for (const auto& [k, _] : servers[0].items()) keys.push_back(k);
  for (const auto& [k, _] : want.items()) wantKeys.push_back(k);
  EXPECT_EQ(keys, wantKeys);
  EXPECT_FALSE(servers[0].contains("extra"));
  EXPECT_EQ(servers[0]["name"], "Один");
  EXPECT_EQ(servers[0]["port"], 25565);
}

// An answer that carries no list shows "servers": null; an empty list shows [].
TEST_F(AppTest, AnswerWithoutAListShowsNull) {
  saveSettings(false);
  struct Case {
    std::string name;
    Answer answer;
    std::string want;
  };
  // All four answers are successes. A missing list is not an error, unlike a body that does not
  // parse.
  std::vector<Case> cases = {
      {"204", {.status = 204, .contentType = ""}, "null"},
      {"no key", {.body = "{}"}, "null"},
      {"null list", {.body = R"({"servers":null})"}, "null"},
      {"empty list", {.body = R"({"servers":[]})"}, "[]"},
  };
  App app;
  app.startup(Context::Background());
  for (const auto& c : cases) {
    // One queued answer serves one request, so it is queued here for the sign-in and again below
    // for the refresh. Both ways of fetching the list must agree on null or [].
    site_.Queue("GET", kServersPath, c.answer);
    auto in = app.Login("steve", "pw", false);
    ASSERT_TRUE(in) << c.name << ": " << in.error().What();
    EXPECT_EQ(json::Dump(ToJson(*in)["servers"]), c.want) << c.name;
    site_.Queue("GET", kServersPath, c.answer);
    auto again = app.RefreshServers();
    ASSERT_TRUE(again) << c.name << ": " << again.error().What();
    EXPECT_EQ(json::Dump(ToJson(*again)["servers"]), c.want) << c.name;
  }
}

// The same for changes made before start-up runs at all: the write that
// follows them keeps what the files hold besides.
TEST_F(AppTest, ChangesBeforeStartupAreKept) {
  ASSERT_TRUE(store::SaveSettings(home_, {site_.Url(), "/j8", "/j21", false, 4096, false}));
  App app;
  // At this point the App has not read the files and knows the memory only as 0. Storing its
  // settings as they stand would replace the 4096 on disk with 0.
  ASSERT_TRUE(app.SetTechnicalMode(true));
  ASSERT_TRUE(app.SaveSettings(site_.Url() + "/", "/other8", ""));
  app.startup(Context::Background());
  View v = app.State();
  EXPECT_TRUE(v.TechnicalMode);
  EXPECT_EQ(v.APIBase, site_.Url() + "/");
  EXPECT_EQ(v.Java8, "/other8");
  // An empty value given by the player is a change too, so it wins over the /j21 in the file.
  // MemoryMB was never set, so it still comes from the file.
  EXPECT_EQ(v.Java21, "");
  EXPECT_EQ(v.MemoryMB, 4096);
  store::Settings disk = store::LoadSettings(home_, "x");
  EXPECT_TRUE(disk.TechnicalMode);
  EXPECT_EQ(disk.Java8, "/other8");
  EXPECT_EQ(disk.MemoryMB, 4096);
}

// A sign-out while the start-up renewal is on its way wins over the renewal.
TEST_F(AppTest, LogoutDuringRenewalStaysSignedOut) {
  saveSettings(true);
  saveSecrets("ref-1", "ms-1");
  // The first promise tells the test that the renewal has reached the site; the second lets the
  // site answer. The sign-out happens between the two, which fixes the order without relying on
  // sleeps.
  std::promise<void> arrived;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  // The handler keeps its own share of the release: the test may end while
  // the site's thread is still returning from the wait.
  site_.On("POST", kRefreshPath, [&, released](const Received&) {
    // Only the first renewal is held. Setting the promise a second time would throw.
    if (first.exchange(false)) {
      arrived.set_value();
      released.wait_for(std::chrono::seconds(10));
    }
    return Answer{.body = tokensBody("acc-2", "ref-2")};
  });
  App app;
  std::thread start([&] { app.startup(Context::Background()); });
  ASSERT_EQ(arrived.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The renewal is still held at the site here, since release is set only afterwards.
  View out = app.Logout();
  release.set_value();
  start.join();
  EXPECT_FALSE(out.LoggedIn);
  View v = app.State();
  EXPECT_FALSE(v.LoggedIn);
  EXPECT_FALSE(v.Servers.has_value());
  // The answer with ref-2 arrives after the sign-out and is dropped: no list is fetched with it,
  // and below it must not have reached the disk either.
  EXPECT_EQ(count("GET", kServersPath), 0u);
  store::Secrets s = secretsOnDisk();
  EXPECT_EQ(s.RefreshToken, "");
  EXPECT_EQ(s.MicrosoftRefresh, "ms-1");
}

// Every operation at once, start-up included. Under ThreadSanitizer this
// shows the fields are guarded; in any build the files end up matching memory.
TEST_F(AppTest, ConcurrentOperations) {
  saveSettings(true);
  saveSecrets("ref-1", "ms-1");
  App app;
  constexpr int rounds = 15;
  std::vector<std::thread> threads;
  // Start-up runs beside the others, so changes may come before, during or after its read of the
  // files.
  threads.emplace_back([&] { app.startup(Context::Background()); });
  threads.emplace_back([&] {
    // Even rounds remember and odd ones do not, so the stored token keeps appearing and being
    // erased.
    for (int i = 0; i < rounds; ++i) (void)app.Login("steve", "pw", i % 2 == 0);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < rounds; ++i) (void)app.Logout();
  });
  threads.emplace_back([&] {
    for (int i = 0; i < rounds; ++i) (void)app.RefreshServers();
  });
  threads.emplace_back([&] {
    // With fifteen rounds i goes up to 14, giving 1024 up to 1024 + 512 * 14 = 8192, so each value
    // is an accepted one.
    for (int i = 0; i < rounds; ++i) (void)app.SetMemory(1024 + 512 * (i % 15));
  });
  threads.emplace_back([&] {
    for (int i = 0; i < rounds; ++i) (void)app.SetTechnicalMode(i % 2 == 0);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < rounds; ++i)
      (void)app.SaveSettings(site_.Url(), "/j8-" + std::to_string(i), "");
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 5 * rounds; ++i) (void)json::Dump(ToJson(app.State()));
  });
  for (auto& t : threads) t.join();

  // One last write of each file; then disk and memory agree.
  ASSERT_TRUE(app.SetTechnicalMode(true));
  app.Logout();
  View v = app.State();
  store::Settings s = store::LoadSettings(home_, "x");
  EXPECT_EQ(s.MemoryMB, v.MemoryMB);
  EXPECT_EQ(s.Java8, v.Java8);
  // Only one thread calls SaveSettings, so its last round decides however the threads interleave:
  // with fifteen rounds that is /j8-14. A start-up that finishes late must not put the file's
  // older value back.
  EXPECT_EQ(s.Java8, "/j8-" + std::to_string(rounds - 1));
  EXPECT_EQ(s.TechnicalMode, true);
  // This token was on disk from the beginning. A sign-in or sign-out that wrote the secrets before
  // start-up had read them must not have lost it.
  EXPECT_EQ(secretsOnDisk().MicrosoftRefresh, "ms-1");
  // The last sign-in may have stored a token, but the sign-out after the joins erases it.
  EXPECT_EQ(secretsOnDisk().RefreshToken, "");
}

}  // namespace
}  // namespace orvanta::app
