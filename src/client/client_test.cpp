/*
 * Checks client::Client end to end against a local FakeSite. Tests script the site's answers with
 * On, Queue or Default, make real calls through a client from siteClient, and then look at the
 * recorded requests, the decoded records or the error. Failures are judged twice: by the top text
 * and kind, which the player sees, and by the whole cause chain from allTexts, which must not
 * contain the bearer token. Queued answers are used up in order, so the order of calls in those
 * tests matters.
 */
#include "client/client.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "base/text.hpp"
#include "testing/fake_site/fake_site.hpp"

namespace orvanta::client {
namespace {

using testing::Answer;
using testing::FakeSite;
using testing::Received;

// The same characters are written out in the bodies of BrokenTokenAnswerDoesNotQuoteTheToken.
// Change them together, or the search for a leaked token there passes without testing anything.
constexpr const char* kToken = "acc-3f9c2e71";

// With no token given, Token stays empty and the requests go out without an Authorization header.
// HTTP is left at its default, so the ordinary request time-out applies.
Client siteClient(const FakeSite& site, std::string token = {}) {
  return Client{.Base = site.Url(), .Token = std::move(token)};
}

// The whole chain of texts, so a token hidden in a cause is found too.
std::string allTexts(const Error& e) {
  std::string out;
  // Each text ends in a newline, and the tests rely on that: searching for "\njson:" finds a
  // decoder text only below the top one. For example "advice\njson: detail\n" matches, while a top
  // text that itself starts with "json:" does not.
  for (const Error* c = &e; c != nullptr; c = c->Cause()) out += c->What() + "\n";
  return out;
}

// One call and the exact request it must produce. The path is compared as sent, still
// percent-escaped, and the query is without its question mark.
struct Endpoint {
  std::string name;
  std::string token;
  std::string method;
  std::string path;
  std::string query;
  std::string body;  // exactly as sent; empty: no body and no Content-Type
  std::function<orvanta::Status(const Client&)> call;
};

// Reduces results of different types to one status, so that every endpoint fits the single
// signature of Endpoint::call. The error is passed on and the value is discarded; Logout already
// returns a status and needs no wrapping.
template <class T>
orvanta::Status drop(const Result<T>& r) {
  if (!r) return Fail(r.error());
  return {};
}

TEST(Client, EachEndpointSendsItsMethodPathHeadersAndBody) {
  const Context ctx = Context::Background();
  // The lambdas hold ctx by reference, so it has to outlive the table. The login row checks JSON
  // escaping: the quote and the backslash in the password gain a backslash, while the non-ASCII
  // letter is sent unchanged. The last row has reserved characters in every argument: "a/b?c#d"
  // must arrive as a%2Fb%3Fc%23d, and "x&y" must not start a second query parameter.
  std::vector<Endpoint> rows = {
      {"Login", "", "POST", "/api/v1/auth/login", "",
       R"({"login":"steve@example.org","password":"p\"ä\\s"})",
       [&](const Client& c) { return drop(c.Login(ctx, "steve@example.org", "p\"ä\\s")); }},
      {"Refresh", "", "POST", "/api/v1/auth/refresh", "", R"({"refreshToken":"r-1"})",
       [&](const Client& c) { return drop(c.Refresh(ctx, "r-1")); }},
      {"Logout", "", "POST", "/api/v1/auth/logout", "", R"({"refreshToken":"r-1"})",
       [&](const Client& c) { return c.Logout(ctx, "r-1"); }},
      {"Servers without token", "", "GET", "/api/v1/servers", "", "",
       [&](const Client& c) { return drop(c.Servers(ctx)); }},
      {"Servers with token", kToken, "GET", "/api/v1/servers", "", "",
       [&](const Client& c) { return drop(c.Servers(ctx)); }},
      {"AuthConfig", kToken, "GET", "/api/v1/launcher/auth-config", "", "",
       [&](const Client& c) { return drop(c.AuthConfig(ctx)); }},
      {"GameSession", kToken, "POST", "/api/v1/launcher/session", "", R"({"profileId":"p1"})",
       [&](const Client& c) { return drop(c.GameSession(ctx, "p1")); }},
      {"Manifest", kToken, "GET", "/api/v1/launcher/manifest/p1", "os=windows&arch=amd64", "",
       [&](const Client& c) { return drop(c.Manifest(ctx, "p1", "windows", "amd64").Manifest); }},
      {"Prepare", kToken, "POST", "/api/v1/launcher/manifest/p1/prepare", "os=windows&arch=amd64",
       "{}", [&](const Client& c) { return drop(c.Prepare(ctx, "p1", "windows", "amd64")); }},
      {"ids and words stay one segment and one value", kToken, "POST",
       "/api/v1/launcher/manifest/a%2Fb%3Fc%23d/prepare", "os=x%26y&arch=a%20b", "{}",
       [&](const Client& c) { return drop(c.Prepare(ctx, "a/b?c#d", "x&y", "a b")); }},
  };
  // The complete set of headers a request may carry, in lower case because names are lowered
  // before the lookup. A header newly added to the client fails this test until it is listed here.
  const std::set<std::string> allowed{"host", "accept", "authorization", "content-type",
                                      "content-length"};

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new site for each row, so its request log holds this row's request alone.
    FakeSite site;
    // An answer without a body counts as success for every endpoint and leaves the records empty,
    // which lets one answer serve all rows.
    site.Default({.status = 204, .contentType = ""});
    ASSERT_TRUE(row.call(siteClient(site, row.token)));

    auto got = site.Requests();
    // Exactly one request also rules out a silent retry. It must be an ASSERT, since got[0] is
    // read next.
    ASSERT_EQ(got.size(), 1u);
    const Received& r = got[0];
    EXPECT_EQ(r.method, row.method);
    EXPECT_EQ(r.path, row.path);
    EXPECT_EQ(r.query, row.query);
    EXPECT_EQ(r.body, row.body);
    EXPECT_EQ(r.Header("Accept"), "application/json");
    // Prepare has no parameters in its body but still sends "{}", so it falls in the branch that
    // requires a Content-Type.
    if (row.body.empty()) {
      EXPECT_FALSE(r.HasHeader("Content-Type"));
    } else {
      EXPECT_EQ(r.Header("Content-Type"), "application/json");
    }
    if (row.token.empty()) {
      EXPECT_FALSE(r.HasHeader("Authorization"));
    } else {
      EXPECT_EQ(r.Header("Authorization"), std::string("Bearer ") + row.token);
    }
    // The checks above prove that the expected headers are there; this loop proves that nothing
    // else is.
    for (const auto& [name, value] : r.headers) {
      EXPECT_TRUE(allowed.contains(text::AsciiLower(name))) << name << ": " << value;
    }
  }
}

TEST(Client, WithTokenLeavesTheOriginalAlone) {
  FakeSite site;
  site.On("GET", "/api/v1/servers", Answer{.body = R"({"servers":[]})"});
  Client plain = siteClient(site);
  Client authed = plain.WithToken(kToken);
  EXPECT_EQ(authed.Base, plain.Base);
  EXPECT_TRUE(plain.Token.empty());
  // Written as a number instead of kRequestTimeout, so a changed default shows up here.
  EXPECT_EQ(plain.HTTP.options().timeout, std::chrono::seconds(40));

  // The client with the token goes first on purpose: both share one transport, and the second
  // request shows that the header does not stick to it. The checks on got[0] and got[1] depend on
  // this order.
  ASSERT_TRUE(authed.Servers(Context::Background()));
  ASSERT_TRUE(plain.Servers(Context::Background()));
  auto got = site.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_FALSE(got[1].HasHeader("Authorization"));
}

TEST(Client, DecodesTheAccountRecords) {
  FakeSite site;
  site.On("POST", "/api/v1/auth/login",
          Answer{.body = R"({"accessToken":"a1","refreshToken":"r1","expiresIn":900,
                 "user":{"id":9007199254740993,"login":"Стив","email":"s@example.org",
                 "role":"player","extra":true},"unknown":[1,2]})"});
  site.On("POST", "/api/v1/auth/refresh", Answer{.body = R"({"accessToken":"a2"})"});

  auto t = siteClient(site).Login(Context::Background(), "s", "p");
  ASSERT_TRUE(t) << t.error().What();
  EXPECT_EQ(t->AccessToken, "a1");
  EXPECT_EQ(t->RefreshToken, "r1");
  EXPECT_EQ(t->ExpiresIn, 900);
  // This id is 2^53 + 1, which a double cannot hold: decoding through floating point would give
  // 9007199254740992.
  EXPECT_EQ(t->User.ID, 9007199254740993);
  EXPECT_EQ(t->User.Login, "Стив");
  EXPECT_EQ(t->User.Email, "s@example.org");
  EXPECT_EQ(t->User.Role, "player");

  // Missing keys leave the fields empty.
  auto r = siteClient(site).Refresh(Context::Background(), "r1");
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->AccessToken, "a2");
  EXPECT_EQ(r->RefreshToken, "");
  EXPECT_EQ(r->User.ID, 0);
}

// A sign-in answer cut inside a token fails without quoting what was read.
TEST(Client, BrokenTokenAnswerDoesNotQuoteTheToken) {
  FakeSite site;
  // The raw string ends before the closing quote of the JSON text, so the body stops right after
  // the token's characters, still inside the string.
  site.On("POST", "/api/v1/auth/login", Answer{.body = R"({"accessToken":"acc-3f9c2e71)"});
  // Here the token is complete and the syntax breaks just after it at the bare x, where a parser
  // message quoting the last text read would reveal it.
  site.On("POST", "/api/v1/auth/refresh", Answer{.body = R"({"accessToken":"acc-3f9c2e71",x})"});
  const Client c = siteClient(site);
  for (const auto& t :
       {c.Login(Context::Background(), "s", "p"), c.Refresh(Context::Background(), "r")}) {
    ASSERT_FALSE(t);
    // The top text is exactly the advice for this kind of error and the host. The decoder's own
    // message is required one level down, and even there it may not repeat the token.
    EXPECT_EQ(t.error().What(), Advice(Errc::BadJson, "127.0.0.1"));
    EXPECT_NE(allTexts(t.error()).find("\njson:"), std::string::npos) << allTexts(t.error());
    EXPECT_EQ(allTexts(t.error()).find(kToken), std::string::npos) << allTexts(t.error());
  }
}

TEST(Client, ServerStatusKeepsNullAndAbsentApartFromZero) {
  FakeSite site;
  // The three entries cover a count of zero, an explicit null and a missing status object. Unknown
  // keys such as "future" are mixed in to show that they do not disturb decoding.
  site.On("GET", "/api/v1/servers", Answer{.body = R"({"servers":[
      {"id":"p1","name":"Main","minecraftVersion":"1.20.1","loader":"forge",
       "loaderVersion":"47.2.0","javaVersion":"17","host":"mc.example.org","port":25565,
       "authMode":"microsoft","future":"ignored",
       "status":{"state":"ONLINE","playersOnline":0,"playersMax":20,"version":"1.20.1",
                 "motd":"Hi","latencyMs":0,"error":""}},
      {"id":"p2","status":{"playersOnline":null}},
      {"id":"p3"}]})"});

  auto list = siteClient(site).Servers(Context::Background());
  ASSERT_TRUE(list) << list.error().What();
  ASSERT_TRUE(list->has_value());
  // The first star opens the Result, the second the optional inside it. Both were asserted above,
  // and the reference stays valid because list lives to the end of the test.
  const std::vector<Server>& got = **list;
  ASSERT_EQ(got.size(), 3u);
  const Server& a = got[0];
  EXPECT_EQ(a.ID, "p1");
  EXPECT_EQ(a.Name, "Main");
  EXPECT_EQ(a.MinecraftVersion, "1.20.1");
  EXPECT_EQ(a.Loader, "forge");
  EXPECT_EQ(a.LoaderVersion, "47.2.0");
  EXPECT_EQ(a.JavaVersion, "17");
  EXPECT_EQ(a.Host, "mc.example.org");
  EXPECT_EQ(a.Port, 25565);
  EXPECT_EQ(a.AuthMode, "microsoft");
  EXPECT_EQ(a.Status.State, "ONLINE");
  // Compared as an optional, so a missing value fails instead of passing for 0.
  EXPECT_EQ(a.Status.PlayersOnline, std::optional<int64_t>(0));
  EXPECT_EQ(a.Status.PlayersMax, std::optional<int64_t>(20));
  EXPECT_EQ(a.Status.LatencyMS, std::optional<int64_t>(0));
  EXPECT_EQ(a.Status.MOTD, "Hi");
  EXPECT_EQ(got[1].Status.PlayersOnline, std::nullopt);
  EXPECT_EQ(got[2].Status.PlayersOnline, std::nullopt);
  EXPECT_EQ(got[2].Status.LatencyMS, std::nullopt);

  // Written back with every key, the absent ones as null, extra keys gone.
  EXPECT_EQ(json::Dump(ToJson(got[2])),
            R"({"id":"p3","name":"","minecraftVersion":"","loader":"","loaderVersion":"",)"
            R"("javaVersion":"","host":"","port":0,"authMode":"","status":{"state":"",)"
            R"("playersOnline":null,"playersMax":null,"version":"","motd":"","latencyMs":null,)"
            R"("error":""}})");
  json::Json first = ToJson(a);
  // ToJson writes from the record's fields, so a key the record does not know cannot survive the
  // round trip.
  EXPECT_FALSE(first.contains("future"));
  EXPECT_EQ(first["status"]["playersOnline"], 0);
}

TEST(Client, DecodesTheLauncherRecords) {
  FakeSite site;
  site.On("GET", "/api/v1/launcher/auth-config",
          Answer{.body = R"({"microsoftConfigured":true,"clientId":"c-1","tenant":"consumers"})"});
  site.On("POST", "/api/v1/launcher/session",
          Answer{.body = R"({"profileId":"p1","authMode":"offline_explicit","gameName":"Steve",
                 "serverHost":"mc.example.org","serverPort":25565,"autoConnect":true,
                 "offlineUuid":"0f0e","notice":"n","javaVersion":"17"})"});
  // Any success status is decoded like a 200, and "not ready yet" is an ordinary result here, not
  // an error.
  site.On("POST", "/api/v1/launcher/manifest/p1/prepare",
          Answer{.status = 202, .body = R"({"ready":false,"hashed":4,"total":12,"error":""})"});
  // Registered without a query, although the call below sends os and arch: the fake site matches
  // on method and path alone.
  site.On("GET", "/api/v1/launcher/manifest/p1",
          Answer{.body = R"({"id":"p1","loader":"fabric","memoryMB":4096,"ready":true,
                 "files":[{"path":"mods/a.jar","size":3,"classpath":true}]})"});
  const Client c = siteClient(site, kToken);
  const Context ctx = Context::Background();

  auto a = c.AuthConfig(ctx);
  ASSERT_TRUE(a) << a.error().What();
  EXPECT_TRUE(a->MicrosoftConfigured);
  EXPECT_EQ(a->ClientID, "c-1");
  EXPECT_EQ(a->Tenant, "consumers");

  auto s = c.GameSession(ctx, "p1");
  ASSERT_TRUE(s) << s.error().What();
  EXPECT_EQ(s->ProfileID, "p1");
  EXPECT_EQ(s->AuthMode, "offline_explicit");
  EXPECT_EQ(s->GameName, "Steve");
  EXPECT_EQ(s->ServerHost, "mc.example.org");
  EXPECT_EQ(s->ServerPort, 25565);
  EXPECT_TRUE(s->AutoConnect);
  EXPECT_EQ(s->OfflineUUID, "0f0e");
  EXPECT_EQ(s->Notice, "n");
  EXPECT_EQ(s->JavaVersion, "17");

  auto p = c.Prepare(ctx, "p1", "linux", "amd64");
  ASSERT_TRUE(p) << p.error().What();
  EXPECT_FALSE(p->Ready);
  EXPECT_EQ(p->Hashed, 4);
  EXPECT_EQ(p->Total, 12);

  ManifestReply m = c.Manifest(ctx, "p1", "linux", "amd64");
  // Manifest returns a plain struct and not a Result, so the status and the manifest have to be
  // checked separately.
  EXPECT_EQ(m.HTTPStatus, 200);
  ASSERT_TRUE(m.Manifest) << m.Manifest.error().What();
  EXPECT_EQ(m.Manifest->id, "p1");
  EXPECT_EQ(m.Manifest->loader, "fabric");
  EXPECT_EQ(m.Manifest->memoryMB, 4096);
  EXPECT_TRUE(m.Manifest->ready);
  ASSERT_EQ(m.Manifest->files.size(), 1u);
  EXPECT_EQ(m.Manifest->files[0].path, "mods/a.jar");
  EXPECT_TRUE(m.Manifest->files[0].classpath);
}

// Answers of the site and what the server list makes of them.
TEST(Client, AnswersAndTheirErrors) {
  // Valid JSON whose only fault is its length: 21 bytes come before the padding, so the cut at
  // 8388608 bytes falls inside the "pad" text.
  const std::string over8MiB = R"({"servers":[],"pad":")" + std::string(kMaxBody, 'x') + R"("})";
  // The list takes the first 14 bytes and blanks fill the rest, so what remains after the cut
  // would still parse. Expecting a failure here shows that reaching the limit is an error in
  // itself, not just a side effect of broken JSON.
  const std::string validThenBlank = R"({"servers":[]})" + std::string(kMaxBody + 10, ' ');
  struct Row {
    std::string name;
    Answer answer;
    std::string error;  // "[]": an empty list; "": no list; "json:" prefix: a decoder error
    int status = 0;     // the status of an API error
  };
  // For an error status the site's message is used only if it is a non-empty text at
  // error.message; every other shape gives "HTTP <status>". In the last row the message lies well
  // within the first 8 MiB, but the cut body no longer parses as a whole, so the fallback applies
  // there too.
  std::vector<Row> rows = {
      {"204", {.status = 204, .contentType = ""}, ""},
      {"empty 200", {.body = ""}, ""},
      {"null 200", {.body = "null"}, ""},
      {"object without the list", {.body = "{}"}, ""},
      {"null list", {.body = R"({"servers":null})"}, ""},
      {"empty list", {.body = R"({"servers":[]})"}, "[]"},
      {"garbage on 200", {.body = "{not json"}, "json:"},
      {"HTML on 200", {.body = "<html></html>", .contentType = "text/html"}, "json:"},
      {"list of the wrong type", {.body = R"({"servers":"none"})"}, "json:"},
      {"field of the wrong type", {.body = R"({"servers":[{"port":"25565"}]})"}, "json:"},
      {"nested field of the wrong type",
       {.body = R"({"servers":[{"status":{"playersOnline":"3"}}]})"},
       "json:"},
      {"a list instead of an object", {.body = "[]"}, "json:"},
      {"body over 8 MiB", {.body = over8MiB}, "json:"},
      {"complete value cut after 8 MiB", {.body = validThenBlank}, "json:"},
      {"401 with the envelope",
       {.status = 401, .body = R"({"error":{"code":"unauthorized","message":"Токен истёк"}})"},
       "Токен истёк",
       401},
      {"HTML error page on 502",
       {.status = 502, .body = "<html><body>Bad Gateway</body></html>", .contentType = "text/html"},
       "HTTP 502",
       502},
      {"500 without a body", {.status = 500, .contentType = ""}, "HTTP 500", 500},
      {"empty message", {.status = 400, .body = R"({"error":{"message":""}})"}, "HTTP 400", 400},
      {"error as a text", {.status = 403, .body = R"({"error":"denied"})"}, "HTTP 403", 403},
      {"message of the wrong type",
       {.status = 400, .body = R"({"error":{"message":42}})"},
       "HTTP 400",
       400},
      {"envelope beyond 8 MiB",
       {.status = 413,
        .body = R"({"error":{"message":"too big"},"pad":")" + std::string(kMaxBody, 'x') + R"("})"},
       "HTTP 413",
       413},
  };

  FakeSite site;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // One answer is queued and one request made per row, so nothing is left over for the next row
    // on the shared site.
    site.Queue("GET", "/api/v1/servers", row.answer);
    auto list = siteClient(site, kToken).Servers(Context::Background());
    if (row.error.empty() || row.error == "[]") {
      ASSERT_TRUE(list) << list.error().What();
      // No list and an empty list are both successes, but the caller must be able to tell them
      // apart.
      EXPECT_EQ(list->has_value(), row.error == "[]");
      if (list->has_value()) {
        EXPECT_TRUE((*list)->empty());
      }
      continue;
    }
    ASSERT_FALSE(list);
    const Error& e = list.error();
    if (row.error == "json:") {
      // The player reads which site sent what; the decoder's account stays below.
      const Errc kind = e.Is(Errc::TooLarge) ? Errc::TooLarge : Errc::BadJson;
      // Either kind is accepted for an unreadable body, but the text must then be the advice for
      // that same kind.
      EXPECT_TRUE(e.Is(kind)) << allTexts(e);
      EXPECT_EQ(e.What(), Advice(kind, "127.0.0.1"));
      EXPECT_NE(allTexts(e).find("\njson:"), std::string::npos) << allTexts(e);
      // The site did answer with a success status here; HttpStatus() is kept for errors that the
      // site itself reported.
      EXPECT_FALSE(e.HttpStatus());
    } else {
      EXPECT_EQ(e.What(), row.error);
      EXPECT_TRUE(e.Is(Errc::Api));
      EXPECT_EQ(e.HttpStatus(), row.status);
    }
    EXPECT_EQ(allTexts(e).find(kToken), std::string::npos);
  }
}

TEST(Client, ManifestReportsTheStatusAndThePreparationOfAnErrorBody) {
  FakeSite site;
  const std::string path = "/api/v1/launcher/manifest/p1";
  // The five queued answers are taken by the five calls below in the same order, so a new case
  // needs its answer and its call at the same position. In this first body the progress keys stand
  // beside "error", and two of the values have the wrong type for Prepare.
  site.Queue("GET", path,
             {.status = 409,
              .body = R"({"error":{"code":"preparing","message":"Сборка готовится"},)"
                      R"("hashed":3,"total":10,"ready":"no"})"});
  site.Queue("GET", path, {.status = 429, .contentType = ""});
  site.Queue("GET", path, {.status = 409, .body = "<html>busy</html>", .contentType = "text/html"});
  site.Queue("GET", path, {.body = R"({"id":"p1","files":"none"})"});
  site.Queue("GET", path, {.body = R"({"id":"p1"})"});
  const Client c = siteClient(site, kToken);
  const Context ctx = Context::Background();

  ManifestReply preparing = c.Manifest(ctx, "p1", "windows", "amd64");
  EXPECT_EQ(preparing.HTTPStatus, 409);
  ASSERT_FALSE(preparing.Manifest);
  EXPECT_EQ(preparing.Manifest.error().What(), "Сборка готовится");
  EXPECT_EQ(preparing.Manifest.error().HttpStatus(), 409);
  // Lenient decoding skips the unusable fields one by one, so the good counts survive next to them
  // and the caller can still show progress.
  EXPECT_EQ(preparing.Prepare.Hashed, 3);
  EXPECT_EQ(preparing.Prepare.Total, 10);
  EXPECT_EQ(preparing.Prepare.Error, "");  // an object there: skipped
  EXPECT_FALSE(preparing.Prepare.Ready);   // a text there: skipped

  ManifestReply limited = c.Manifest(ctx, "p1", "windows", "amd64");
  EXPECT_EQ(limited.HTTPStatus, 429);
  ASSERT_FALSE(limited.Manifest);
  EXPECT_EQ(limited.Manifest.error().What(), "HTTP 429");
  // Without a body there is nothing to decode, and Prepare keeps its defaults.
  EXPECT_EQ(limited.Prepare.Total, 0);

  ManifestReply html = c.Manifest(ctx, "p1", "windows", "amd64");
  EXPECT_EQ(html.HTTPStatus, 409);
  ASSERT_FALSE(html.Manifest);
  EXPECT_EQ(html.Manifest.error().What(), "HTTP 409");

  ManifestReply wrong = c.Manifest(ctx, "p1", "windows", "amd64");
  // The status stays 200 although decoding failed, so a caller must not take HTTPStatus alone as
  // proof of a manifest.
  EXPECT_EQ(wrong.HTTPStatus, 200);
  ASSERT_FALSE(wrong.Manifest);
  EXPECT_TRUE(wrong.Manifest.error().Is(Errc::BadJson)) << wrong.Manifest.error().What();

  ManifestReply ok = c.Manifest(ctx, "p1", "windows", "amd64");
  EXPECT_EQ(ok.HTTPStatus, 200);
  ASSERT_TRUE(ok.Manifest);
  EXPECT_EQ(ok.Manifest->id, "p1");
  // Prepare is filled from error bodies only; after a success it keeps its defaults.
  EXPECT_EQ(ok.Prepare.Hashed, 0);
}

TEST(Client, TransportFailuresCarryTheTransportTextAndNoToken) {
  std::string refusedBase;
  {
    // The site is destroyed at the end of this block. Its address stays well formed, but nobody
    // listens there any more.
    FakeSite gone;
    refusedBase = gone.Url();
  }
  FakeSite slow;
  // The delay is far longer than the client's 100 ms, so the time-out always comes first.
  slow.Default({.body = "{}", .delay = std::chrono::minutes(5)});
  auto [cancelled, cancel] = WithCancel(Context::Background());
  // Cancelled before any request starts, so this row does not depend on timing.
  cancel();

  struct Row {
    std::string name;
    Client client;
    Context ctx;
    // Errc::Other means that no particular kind is required; the loop then checks only the text
    // and the missing status.
    Errc kind;
  };
  // Replaces only the transport. With the default client this row would wait 40 seconds for each
  // of its two requests.
  Client quick =
      Client{.Base = slow.Url(),
             .Token = kToken,
             .HTTP = http::Client(http::Options{.timeout = std::chrono::milliseconds(100)})};
  std::vector<Row> rows = {
      {"refused connection", Client{.Base = refusedBase, .Token = kToken}, Context::Background(),
       Errc::Other},
      {"answer slower than the time-out", quick, Context::Background(), Errc::DeadlineExceeded},
      {"cancelled", Client{.Base = slow.Url(), .Token = kToken}, cancelled, Errc::Canceled},
      {"malformed address", Client{.Base = "not an address", .Token = kToken},
       Context::Background(), Errc::Other},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ManifestReply m = row.client.Manifest(row.ctx, "p1", "linux", "amd64");
    // Zero tells the caller that no answer arrived at all, as opposed to an error status from the
    // site.
    EXPECT_EQ(m.HTTPStatus, 0);
    ASSERT_FALSE(m.Manifest);
    const Error& e = m.Manifest.error();
    EXPECT_FALSE(e.What().empty());
    EXPECT_FALSE(e.HttpStatus());
    if (row.kind != Errc::Other) {
      EXPECT_TRUE(e.Is(row.kind)) << e.What();
    }
    EXPECT_EQ(allTexts(e).find(kToken), std::string::npos) << allTexts(e);

    // A second call under the same conditions, because Manifest puts its secret in a header while
    // Login has one in the body. Neither may turn up in the error chain.
    auto t = row.client.Login(row.ctx, "steve", "secret-password");
    ASSERT_FALSE(t);
    EXPECT_EQ(allTexts(t.error()).find("secret-password"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvanta::client
