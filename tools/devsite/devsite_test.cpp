/*
 * Exercises the local community site end to end: a demo build is generated on disk, a site is
 * started on it, and the tests talk to it over HTTP. The build is made once for the suite, while
 * SetUp starts a new site for each fixture test, so one test's requests and faults do not carry
 * over to the next. Typed calls go through the client library; plain downloads go through get,
 * which shows the raw status and body. The last test stands outside the fixture and checks
 * generated builds without starting a site.
 */
#include "devsite/devsite.hpp"
#include "devsite/platform.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "allowurl/allowurl.hpp"
#include "base/digest.hpp"
#include "base/http.hpp"
#include "base/zip.hpp"
#include "client/client.hpp"
#include "identity/identity.hpp"
#include "manifest/manifest.hpp"
#include "testing/support/support.hpp"

namespace orvanta::devsite {
namespace {

namespace fs = std::filesystem;

// One demo build shared by every test (hashing it is the slow part).
class DevSite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir("devsite");
    // The preparation test depends on the three cycles set here: its loop expects the third
    // Prepare call to report ready.
    auto st = GenerateDemo(
        dir_->path,
        DemoOptions{.fakeJava = DefaultFakeJava(), .password = "секрет pass", .prepareCycles = 3});
    ASSERT_TRUE(st) << st.error().What();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // The callback can run on the site's own threads, so lines_ is touched only under logMu_. It
    // captures this, which ties the site's life to the fixture's.
    auto s = Site::Start(Options{.build = dir_->path, .log = [this](const std::string& line) {
                                   std::lock_guard lock(logMu_);
                                   lines_.push_back(line);
                                 }});
    ASSERT_TRUE(s) << s.error().What();
    site_ = std::move(*s);
  }

  client::Client anon() const { return client::Client{.Base = site_->Url()}; }
  // EXPECT is used because ASSERT returns without a value and does not compile in a function that
  // returns one. After a failed login the test is marked failed and goes on with an empty token.
  client::Client signedIn() {
    auto t = anon().Login(Context::Background(), "demo", "секрет pass");
    EXPECT_TRUE(t) << t.error().What();
    return anon().WithToken(t ? t->AccessToken : "");
  }
  // A refusal such as 401 comes back as a response with that status; an error means the transfer
  // broke off or was cancelled. An empty token leaves the Authorization header out.
  Result<http::Response> get(const std::string& url, const std::string& token,
                             const Context& ctx = Context::Background()) {
    http::Request req{.url = url};
    if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
    return http::Client().Do(ctx, req);
  }
  // Asks for the platform the tests run on, since the runtime is left out for a different one. A
  // refused request marks the test failed and yields an empty manifest.
  manifest::Manifest manifestOf(const client::Client& c, const std::string& id) {
    auto reply = c.Manifest(Context::Background(), id, std::string(ThisPlatform().os), "amd64");
    EXPECT_TRUE(reply.Manifest) << reply.Manifest.error().What();
    return reply.Manifest.value_or(manifest::Manifest{});
  }

  static testing::TempDir* dir_;
  // The log outlives the site: its threads may still log while it stops.
  std::mutex logMu_;
  std::vector<std::string> lines_;
  // Declared last, so destroyed first: members go in reverse order of declaration.
  std::unique_ptr<Site> site_;
};

testing::TempDir* DevSite::dir_ = nullptr;

// Follows two token pairs. The first comes from the login and stops working as a whole when its
// refresh token is used; the second comes from that renewal and ends with the sign-out.
TEST_F(DevSite, AccountsSignInRenewAndSignOut) {
  Context ctx = Context::Background();
  auto wrong = anon().Login(ctx, "demo", "wrong");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().What(), "Неверный логин или пароль");
  EXPECT_EQ(wrong.error().HttpStatus(), 401);

  // The e-mail address signs in too.
  auto t = anon().Login(ctx, "DEMO@orvanta.local", "секрет pass");
  ASSERT_TRUE(t) << t.error().What();
  // The address was typed in capitals, yet it is accepted, and the reply names the account by its
  // login.
  EXPECT_EQ(t->User.Login, "demo");
  EXPECT_EQ(t->AccessToken.size(), 64u);
  EXPECT_NE(t->AccessToken, t->RefreshToken);
  client::Client c = anon().WithToken(t->AccessToken);
  ASSERT_TRUE(c.AuthConfig(ctx));

  // Renewal replaces both tokens; the old refresh token is spent.
  auto renewed = anon().Refresh(ctx, t->RefreshToken);
  ASSERT_TRUE(renewed) << renewed.error().What();
  EXPECT_NE(renewed->AccessToken, t->AccessToken);
  auto again = anon().Refresh(ctx, t->RefreshToken);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().What(), "Сессия истекла, войдите снова");
  // c still carries the first access token, so this shows that renewal ends it at once, well
  // before its lifetime is over.
  auto old = c.AuthConfig(ctx);
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().HttpStatus(), 401);

  // Sign-out revokes the refresh token and its access token.
  client::Client current = anon().WithToken(renewed->AccessToken);
  ASSERT_TRUE(current.AuthConfig(ctx));
  ASSERT_TRUE(anon().Logout(ctx, renewed->RefreshToken));
  EXPECT_FALSE(current.AuthConfig(ctx));
  EXPECT_FALSE(anon().Refresh(ctx, renewed->RefreshToken));

  // An expired access token is refused, on the list as well.
  client::Client fresh = signedIn();
  site_->ExpireAccessTokens();
  auto expired = fresh.Servers(ctx);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().What(), "Сессия истекла, войдите снова");
  // Sending no token gets a different text from sending an expired one.
  auto none = anon().AuthConfig(ctx);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().What(), "Требуется вход");
}

TEST_F(DevSite, ServerListSessionAndManifest) {
  Context ctx = Context::Background();
  auto list = anon().Servers(ctx);
  // The outer value says the call worked, the inner one that a list came with it; both must hold
  // before the double dereference below.
  ASSERT_TRUE(list && *list) << (list ? "" : list.error().What());
  std::map<std::string, client::Server> byID;
  for (const auto& s : **list) byID[s.ID] = s;
  // operator[] adds an empty server for a missing id, so the count is checked before the lookups.
  // The map also folds duplicates, so four entries mean four distinct ids.
  ASSERT_EQ(byID.size(), 4u);
  EXPECT_EQ(byID["demo"].Status.State, "ONLINE");
  EXPECT_TRUE(byID["demo"].Status.PlayersOnline.has_value());
  EXPECT_EQ(byID["demo"].LoaderVersion, "0.15.11");
  EXPECT_EQ(byID["preparing"].LoaderVersion, "");
  EXPECT_EQ(byID["microsoft"].AuthMode, "microsoft");
  EXPECT_EQ(byID["offline"].Status.State, "OFFLINE");
  EXPECT_FALSE(byID["offline"].Status.PlayersOnline.has_value());

  client::Client c = signedIn();
  auto session = c.GameSession(ctx, "demo");
  ASSERT_TRUE(session) << session.error().What();
  EXPECT_EQ(session->AuthMode, "offline_explicit");
  EXPECT_EQ(session->GameName, "DemoPlayer");
  EXPECT_TRUE(identity::ValidUUID(session->OfflineUUID)) << session->OfflineUUID;
  EXPECT_FALSE(session->Notice.empty());
  EXPECT_GT(session->ServerPort, 0);
  auto unknown = c.GameSession(ctx, "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().HttpStatus(), 404);

  manifest::Manifest m = manifestOf(c, "demo");
  // The allow-list is built from the address this site runs on, and the manifest has to validate
  // against it.
  ASSERT_TRUE(manifest::Validate(m, allowurl::ForBase(site_->Url())));
  ASSERT_TRUE(m.runtime);
  EXPECT_EQ(m.runtime->major, 17);
  // The flags are OR-ed over the files, so one file of a kind is enough, and one file may set
  // several.
  bool natives = false, classpath = false, mods = false;
  for (const auto& f : m.files) {
    natives |= f.native;
    classpath |= f.classpath;
    mods |= f.path.starts_with("mods/");
  }
  EXPECT_TRUE(natives && classpath && mods);
  // The runtime is not offered to another platform.
  const std::string other = ThisPlatform().os == "linux" ? "windows" : "linux";
  auto elsewhere = c.Manifest(ctx, "demo", other, "amd64");
  ASSERT_TRUE(elsewhere.Manifest);
  EXPECT_FALSE(elsewhere.Manifest->runtime);

  // Files only to a valid token, with the digest the manifest states.
  const manifest::File& f = m.files.front();
  auto denied = get(f.url, "");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 401);
  auto body = get(f.url, c.Token);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->status, 200);
  EXPECT_EQ(digest::Sha256Hex(body->body), f.sha256);
  auto runtime = get(m.runtime->url, c.Token);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(digest::Sha256Hex(runtime->body), m.runtime->sha256);

  // One log line per request.
  std::lock_guard lock(logMu_);
  ASSERT_FALSE(lines_.empty());
  // The server list was the first request to this test's new site, so it heads both the log and
  // the request record. The byte count is taken from the record, which spares the test a fixed
  // size.
  EXPECT_EQ(lines_.front(),
            "GET /api/v1/servers 200 " + std::to_string(site_->Requests()[0].bytes));
  EXPECT_EQ(lines_.size(), site_->Requests().size());
}

TEST_F(DevSite, PreparationGrowsUntilReadyAndThrottleAnswers429) {
  Context ctx = Context::Background();
  client::Client c = signedIn();
  std::vector<int64_t> hashed;
  int64_t total = 0;
  // The manifest is asked for before each Prepare, so the readings show the progress after 0, 1
  // and 2 calls: zero first, then rising. The third call, i == 2, reports ready, and the manifest
  // is served after the loop.
  for (int i = 0; i < 3; ++i) {
    auto reply = c.Manifest(ctx, "preparing", "linux", "amd64");
    ASSERT_EQ(reply.HTTPStatus, 409);
    hashed.push_back(reply.Prepare.Hashed);
    total = reply.Prepare.Total;
    auto p = c.Prepare(ctx, "preparing", "linux", "amd64");
    ASSERT_TRUE(p) << p.error().What();
    EXPECT_EQ(p->Ready, i == 2);
  }
  EXPECT_GT(total, 0);
  EXPECT_EQ(hashed.front(), 0);
  EXPECT_LT(hashed[0], hashed[1]);
  EXPECT_LT(hashed[1], hashed[2]);
  EXPECT_EQ(manifestOf(c, "preparing").id, "preparing");

  // The count is used up by requests: two are answered 429 and the third goes through.
  site_->Throttle(2);
  EXPECT_EQ(c.Manifest(ctx, "demo", "linux", "amd64").HTTPStatus, 429);
  EXPECT_EQ(c.Manifest(ctx, "demo", "linux", "amd64").HTTPStatus, 429);
  EXPECT_EQ(c.Manifest(ctx, "demo", "linux", "amd64").HTTPStatus, 200);
}

TEST_F(DevSite, FaultsMisbehaveThenStop) {
  client::Client c = signedIn();
  manifest::Manifest m = manifestOf(c, "demo");
  // Points into m.files, so m must stay unchanged until the end of the test.
  const manifest::File* big = nullptr;
  for (const auto& f : m.files) {
    if (big == nullptr || f.size > big->size) big = &f;
  }
  ASSERT_NE(big, nullptr);

  struct Row {
    FaultKind kind;
    bool transportError;
    int status;
    bool rightBytes;
  };
  // When a transport error is expected there is no response, and the row's last two values go
  // unread, as for Truncate. WrongBytes looks like a success by its status and is told apart only
  // by the digest; Redirect is followed and ends with the right file.
  for (const Row& row :
       {Row{FaultKind::Truncate, true, 200, false}, Row{FaultKind::WrongBytes, false, 200, false},
        Row{FaultKind::Status500, false, 500, false}, Row{FaultKind::Redirect, false, 200, true}}) {
    SCOPED_TRACE(static_cast<int>(row.kind));
    site_->SetFault(Fault{.kind = row.kind, .match = big->path, .times = 1});
    auto r = get(big->url, c.Token);
    ASSERT_EQ(!r, row.transportError);
    if (r) {
      EXPECT_EQ(r->status, row.status);
      EXPECT_EQ(digest::Sha256Hex(r->body) == big->sha256, row.rightBytes);
    }
    // One time only: the next request is served right.
    auto next = get(big->url, c.Token);
    ASSERT_TRUE(next);
    EXPECT_EQ(digest::Sha256Hex(next->body), big->sha256);
  }
  // The redirect went to another loopback listener, without the token.
  auto redirected = site_->RedirectedRequests();
  ASSERT_EQ(redirected.size(), 1u);
  EXPECT_FALSE(redirected[0].hadAuthorization);

  // A stalled body holds the client until it gives up.
  site_->SetFault(Fault{.kind = FaultKind::Stall, .match = big->path});
  // get blocks on the stalled body, so the cancel has to come from a second thread. This context
  // is passed to that one download only.
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([&] {
    while (site_->Requests().size() < 12) {
      auto logged = site_->Requests();
      if (!logged.empty() && logged.back().path.ends_with(big->path)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel();
  });
  auto stalled = get(big->url, c.Token, ctx);
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable terminates the program.
  canceller.join();
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().Is(Errc::Canceled)) << stalled.error().What();
}

}  // namespace
// A demo build for the other platform carries that platform's runtime
// program and natives; an unknown platform is refused.
TEST(DevSiteDemo, BuildsForTheNamedPlatform) {
  for (std::string_view os : {"linux", "windows"}) {
    SCOPED_TRACE(std::string(os));
    // A new folder for each platform, so files of the previous build cannot satisfy the checks.
    testing::TempDir dir("devsite-platform");
    auto st = GenerateDemo(dir.path, DemoOptions{.fakeJava = DefaultFakeJava(),
                                                 .prepareCycles = 0,
                                                 .platform = std::string(os)});
    ASSERT_TRUE(st) << st.error().What();
    // Dereferenced without a check because both names in the loop are in the platform table.
    const DemoPlatform p = *PlatformNamed(os);
    auto zip =
        zip::Archive::Open(dir.path / "runtimes" / ("java-17-" + std::string(os) + "-amd64.zip"));
    ASSERT_TRUE(zip) << zip.error().What();
    bool java = false;
    // The full entry name is compared, so the windows build must hold bin/java.exe and the linux
    // one bin/java.
    for (const auto& e : zip->Entries())
      java |= e.name == "jdk-17.0.2+8/bin/" + std::string(p.java);
    EXPECT_TRUE(java);
    EXPECT_TRUE(std::filesystem::exists(dir.path / "servers/demo/files/natives" / p.nativesJar));
  }
  testing::TempDir dir("devsite-platform");
  EXPECT_FALSE(
      GenerateDemo(dir.path, DemoOptions{.fakeJava = DefaultFakeJava(), .platform = "amiga"}));
}

}  // namespace orvanta::devsite
