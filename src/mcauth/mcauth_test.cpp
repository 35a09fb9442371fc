/*
 * Exercises the device sign-in, the refresh and the single token-chain steps against fake
 * services, comparing requests, waits, results and error texts. A fixture-built client points all
 * four service addresses at one fake, so a single request log shows the order across services.
 * Scripted replies are used up first, one per request to their path; after that the fake gives its
 * normal answer, which is why a script of errors can be followed by success. Time is simulated: a
 * wait is recorded and moves the fixture's clock forward, so Poll's deadline logic runs without
 * delay. Values set on a fake must be in place before the client is built, because the client id
 * is taken from them then.
 */
#include "mcauth/mcauth.hpp"

#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "mcauth/internal.hpp"
#include "testing/fake_microsoft/fake_microsoft.hpp"

namespace orvanta::mcauth {
namespace {

using Fake = orvanta::testing::FakeMicrosoft;
using std::chrono::seconds;

// The full text, compared exactly, that StartDevice, Poll and Refresh must each give for a blank
// client id.
const std::string notConfigured = "вход Microsoft не настроен: пустой client id";

// Every token the fake hands out; none may ever show up in an error text.
std::vector<std::string> tokens(const Fake::Values& v) {
  // The device code and the user hash are not in this list; a device code echoed by the server is
  // covered by an exact text in PollFailures instead.
  return {v.msAccessToken, v.msRefreshToken, v.refreshedAccessToken, v.rotatedRefreshToken,
          v.userToken,     v.xstsToken,      v.mcAccessToken};
}

// Checks the whole cause chain, not just the outer text, since a token could sit in a wrapped
// error that a log prints later.
void expectNoToken(const Error& e, const Fake::Values& v) {
  for (const Error* x = &e; x != nullptr; x = x->Cause()) {
    for (const auto& t : tokens(v)) {
      // Searching for an empty string succeeds at position 0, so a value left empty in the fake
      // would fail the check for every text.
      if (!t.empty()) {
        EXPECT_EQ(x->What().find(t), std::string::npos) << x->What();
      }
    }
  }
}

// The exact text, or only its start when `prefix` is set.
void expectText(const Error& e, const std::string& text, bool prefix) {
  // rfind with start position 0 can match only at the beginning, which makes it a starts-with
  // test. The prefix form serves JSON errors, where the tail is the parser's own wording.
  if (prefix) {
    EXPECT_EQ(e.What().rfind(text, 0), 0u) << e.What();
  } else {
    EXPECT_EQ(e.What(), text);
  }
}

// Keeps the order of the log and any repeats, so one comparison checks both which requests were
// sent and in what sequence.
std::vector<std::string> paths(const std::vector<Fake::Request>& reqs) {
  std::vector<std::string> out;
  for (const auto& r : reqs) out.push_back(r.path);
  return out;
}

// The fake services, and a clock that records the waits of Poll instead of
// waiting.
class McAuth : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so these three start fresh there. Inside a
  // table loop they carry over from case to case, and a loop that compares waits has to clear them
  // first.
  Fake fake;
  std::vector<seconds> waits;
  // Only differences matter, as Poll's lifetime counts from its own start. The clock can therefore
  // keep running through the cases of a table.
  Clock::time_point now = Clock::time_point(std::chrono::hours(1));

  // Every service played by `f` (the fixture's fake unless told).
  Client client() { return client(fake); }
  // The two clock lambdas capture the fixture, so the returned client must not be used after the
  // test ends. The fake must also stay alive for as long as requests are sent.
  Client client(const Fake& f) {
    Client c;
    c.ClientID = f.GetValues().clientID;
    c.Services.Identity = c.Services.UserAuth = c.Services.XSTS = c.Services.Minecraft = f.URL();
    c.Services.Now = [this] { return now; };
    // Advancing the clock is what lets Poll see its lifetime pass; with a frozen clock it would go
    // on asking until the script ran out. Returning the context's error keeps the contract of the
    // real wait, where a cancelled context ends the polling.
    c.Services.Sleep = [this](const Context& ctx, Clock::duration d) -> Status {
      waits.push_back(std::chrono::duration_cast<seconds>(d));
      now += d;
      return ctx.Err();
    };
    return c;
  }
};

// The reference run for a successful sign-in: one pending answer, then the token, then the four
// chain requests. Other tests check deviations from this path.
TEST_F(McAuth, DeviceSignInRunsTheWholeChain) {
  auto v = fake.GetValues();
  v.clientID = "  client-id ";  // sent as the site gave it
  fake.SetValues(v);
  fake.Script(Fake::TokenPath(), {Fake::TokenError("authorization_pending")});
  Client c = client();

  auto dc = c.StartDevice(Context::Background());
  ASSERT_TRUE(dc) << dc.error().What();
  EXPECT_EQ(dc->DeviceCode, v.deviceCode);
  EXPECT_EQ(dc->UserCode, v.userCode);
  EXPECT_EQ(dc->VerificationURI, "https://www.microsoft.com/link");
  EXPECT_NE(dc->Message.find(v.userCode), std::string::npos);
  EXPECT_EQ(dc->ExpiresIn, 900);
  EXPECT_EQ(dc->Interval, 5);

  auto acc = c.Poll(Context::Background(), dc->DeviceCode, dc->Interval, dc->ExpiresIn);
  ASSERT_TRUE(acc) << acc.error().What();
  EXPECT_EQ(acc->AccessToken, v.mcAccessToken);
  EXPECT_EQ(acc->ExpiresIn, 86400);
  EXPECT_EQ(acc->RefreshToken, v.msRefreshToken);
  EXPECT_EQ(acc->Name, "Steve");
  EXPECT_EQ(acc->UUID, "01234567-89ab-cdef-0123-456789ABCDEF");
  EXPECT_EQ(acc->UserHash, v.userHash);
  // One wait for two token requests: the first request goes out at once, and the interval is
  // waited only after the pending answer.
  EXPECT_EQ(waits, std::vector<seconds>{seconds(5)});

  auto reqs = fake.Requests();
  EXPECT_EQ(paths(reqs),
            (std::vector<std::string>{Fake::DeviceCodePath(), Fake::TokenPath(), Fake::TokenPath(),
                                      Fake::UserAuthPath, Fake::XSTSPath, Fake::LoginPath,
                                      Fake::ProfilePath}));
  // Stops the test here if the count is off, because the lines below index the log up to 6.
  ASSERT_EQ(reqs.size(), 7u);
  // Form encoding turns a space into a plus sign, so two leading spaces and one trailing give
  // "++client-id+". Bodies are compared as whole strings, so the order of the fields is fixed as
  // well.
  EXPECT_EQ(reqs[0].body, "client_id=++client-id+&scope=XboxLive.signin+offline_access");
  EXPECT_EQ(reqs[0].headers["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[1].body,
            "client_id=++client-id+&device_code=device-code-1&grant_type=urn%3Aietf%3Aparams%"
            "3Aoauth%3Agrant-type%3Adevice_code");
  // The Microsoft token goes into RpsTicket with "d=" in front. The answer's user token then feeds
  // the XSTS request, and the login request joins the user hash and the XSTS token as
  // "x=hash;token".
  EXPECT_EQ(reqs[3].body,
            R"({"Properties":{"AuthMethod":"RPS","RpsTicket":"d=ms-access-token-1",)"
            R"("SiteName":"user.auth.xboxlive.com"},"RelyingParty":"http://auth.xboxlive.com",)"
            R"("TokenType":"JWT"})");
  EXPECT_EQ(reqs[4].body,
            R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["xbl-user-token-1"]},)"
            R"("RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})");
  EXPECT_EQ(reqs[5].body, R"({"identityToken":"XBL3.0 x=1234567890123456;xsts-token-1"})");
  for (int i : {3, 4, 5}) {
    EXPECT_EQ(reqs[i].method, "POST");
    EXPECT_EQ(reqs[i].headers["content-type"], "application/json");
    EXPECT_EQ(reqs[i].headers["accept"], "application/json");
  }
  // The profile is the one step of the chain without a JSON body; it identifies the player by the
  // Minecraft token in the header alone.
  EXPECT_EQ(reqs[6].method, "GET");
  EXPECT_EQ(reqs[6].headers["authorization"], "Bearer mc-access-token-1");
}

// Checks how the wait is chosen and grows. Below 2 the interval becomes 5, while 2 itself is kept.
// Each slow_down adds 5 seconds for good: 3 becomes 8, and the pending answer after it waits 8
// again. With -4 the start is 5, so the first slow_down already waits 10.
TEST_F(McAuth, PollWaitsTheIntervalAndSlowsDown) {
  struct Case {
    int64_t interval;
    std::vector<std::string> errors;  // token answers before the success
    std::vector<int> waits;           // seconds
  };
  std::vector<Case> cases = {
      {5, {"authorization_pending", "slow_down", "slow_down"}, {5, 10, 15}},
      {0, {"authorization_pending", "authorization_pending"}, {5, 5}},
      {1, {"authorization_pending"}, {5}},
      {2, {"authorization_pending", "authorization_pending"}, {2, 2}},
      {3, {"slow_down", "authorization_pending"}, {8, 8}},
      {-4, {"slow_down"}, {10}},
      {7, {}, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.interval);
    Fake f;
    std::vector<Fake::Reply> script;
    for (const auto& e : tc.errors) script.push_back(Fake::TokenError(e));
    f.Script(Fake::TokenPath(), script);
    // The recorded waits belong to the fixture, so those of the previous case would otherwise
    // count towards this one.
    waits.clear();
    Client c = client(f);
    auto acc = c.Poll(Context::Background(), f.GetValues().deviceCode, tc.interval, 900);
    ASSERT_TRUE(acc) << acc.error().What();
    std::vector<seconds> want(tc.waits.begin(), tc.waits.end());
    EXPECT_EQ(waits, want);
    // One request per scripted error plus the one that succeeds; a larger number would mean asking
    // again without need.
    EXPECT_EQ(f.Requests(Fake::TokenPath()).size(), tc.errors.size() + 1);
  }
}

// The deadline itself still counts as in time: with lifetime 10 and interval 5 the request at 10 s
// is sent. A lifetime of 0 or less becomes 900 s, which gives 900 / 5 + 1 = 181 requests. With 3
// and 0 the interval becomes 5, already past the 3 s, so one request is all; with 1000 and 600 the
// requests fall at 0 and 600.
TEST_F(McAuth, PollGivesUpWhenTheLifetimeHasPassed) {
  struct Case {
    int64_t lifetime;
    int64_t interval;
    size_t requests;  // token requests sent before giving up
  };
  std::vector<Case> cases = {
      {10, 5, 3},    // at 0, 5 and 10 s; 15 s is past
      {0, 5, 181},   // 15 minutes
      {-3, 5, 181},  // 15 minutes
      {3, 0, 1},    {1000, 600, 2},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.lifetime);
    Fake f;
    // 200 pending answers exceed the largest expected count, 181. With fewer, the fake would move
    // on to its normal answer and the sign-in would succeed instead of expiring.
    f.Script(Fake::TokenPath(),
             std::vector<Fake::Reply>(200, Fake::TokenError("authorization_pending")));
    Client c = client(f);
    auto acc = c.Poll(Context::Background(), "device-code-1", tc.interval, tc.lifetime);
    ASSERT_FALSE(acc);
    EXPECT_EQ(acc.error().What(), "время входа Microsoft истекло");
    EXPECT_EQ(f.Requests(Fake::TokenPath()).size(), tc.requests);
  }
}

// Feeds Poll a pending answer of the largest allowed size and then the reply under test, which
// must end the polling with the given text and without starting the Xbox chain.
TEST_F(McAuth, PollFailures) {
  const auto v = fake.GetValues();
  // Filled with spaces because whitespace after a JSON value is legal: the text stays valid
  // however long the padding is.
  std::string big(kMaxAnswer, ' ');
  const std::string pending = R"({"error":"authorization_pending"})";
  // Overwrites as many characters as it inserts, so the size remains kMaxAnswer.
  big.replace(0, pending.size(), pending);  // exactly the limit: still read whole
  // Over the limit, and its first MiB is no JSON text.
  const std::string over =
      R"({"error":"authorization_pending","pad":")" + std::string(kMaxAnswer, 'x') + "\"}";
  struct Case {
    std::string name;
    Fake::Reply reply;
    std::string text;  // exact, or the prefix when `prefix` is set
    bool prefix = false;
    // Empty means that the error must carry no HTTP status. That holds for answers with an error
    // code in their JSON, even when they arrived with status 400; the status is reported only when
    // the body could not be used.
    std::optional<int> status;  // HttpStatus of the error
  };
  // The body is judged before the status: a JSON error code gives "microsoft: code" even with
  // status 200. Without usable JSON, an error status gives "HTTP n" and a success status gives the
  // parse error. Codes are cut to 4096 bytes, and the device code or tokens found in them become
  // "***".
  std::vector<Case> cases = {
      {"expired code", Fake::TokenError("expired_token"), "microsoft: expired_token"},
      {"declined", Fake::TokenError("authorization_declined"), "microsoft: authorization_declined"},
      {"error code as sent", Fake::TokenError("Странный код", 200), "microsoft: Странный код"},
      {"error echoes the device code", Fake::TokenError("bad code device-code-1"),
       "microsoft: bad code ***"},
      {"error echoes the tokens of its answer",
       {400,
        R"({"error":"ms-access-token-1 ms-refresh-token-1","access_token":"ms-access-token-1",)"
        R"("refresh_token":"ms-refresh-token-1"})",
        "application/json"},
       "microsoft: *** ***"},
      {"long error code is cut", Fake::TokenError(std::string(5000, 'e')),
       "microsoft: " + std::string(4096, 'e')},
      {"error status, text body", {400, "Bad Request", "text/plain"}, "HTTP 400", false, 400},
      {"error status, empty body", {503, "", "text/plain"}, "HTTP 503", false, 503},
      {"error status, body over the limit",
       {400, over, "application/json"},
       "HTTP 400",
       false,
       400},
      {"success, empty body", {200, "", "application/json"}, "ответ авторизации: json: ", true},
      {"success, not JSON", {200, "<html>", "text/html"}, "ответ авторизации: json: ", true},
      {"success, body over the limit",
       {200, over, "application/json"},
       "ответ авторизации: json: ",
       true},
      {"success, wrong type",
       {200, R"({"access_token":42})", "application/json"},
       "ответ авторизации: json: \"access_token\"",
       true},
      {"success, cut token",
       {200, R"({"token_type":"Bearer","access_token":"ms-access-token-1)", "application/json"},
       "ответ авторизации: json: ",
       true},
      {"not an object", {200, "[1]", "application/json"}, "ответ авторизации: json: ", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Fake f;
    // An answer of exactly 1 MiB is read whole: one more wait, then the case.
    f.Script(Fake::TokenPath(), {{400, big, "application/json"}, tc.reply});
    waits.clear();
    Client c = client(f);
    auto acc = c.Poll(Context::Background(), "device-code-1", 5, 900);
    ASSERT_FALSE(acc);
    expectText(acc.error(), tc.text, tc.prefix);
    EXPECT_EQ(acc.error().HttpStatus(), tc.status);
    // Exactly one wait proves both halves: the full-size answer was understood as pending, and the
    // reply under test was final rather than retried.
    EXPECT_EQ(waits, std::vector<seconds>{seconds(5)});
    EXPECT_EQ(f.Requests(Fake::TokenPath()).size(), 2u);
    EXPECT_TRUE(f.Requests(Fake::UserAuthPath).empty());
    expectNoToken(acc.error(), v);
  }
}

// Breaks one step of the chain at a time. The expected request count shows where it stopped: the
// refresh is request 1, user authentication 2, XSTS 3, login 4 and profile 5.
TEST_F(McAuth, ChainFailures) {
  struct Case {
    std::string name;
    std::string path;
    Fake::Reply reply;
    std::string text;
    bool prefix = false;
    size_t requests = 0;  // of the whole chain, refresh included
  };
  const std::string notFound = Fake::ProfileNotFound().body;
  // The profile rows pin the order mask, cut, trim. A token starting after 4091 bytes would be
  // split by the 4096-byte cut and no longer match, so it is masked first. Two leading blanks use
  // up part of the cut, leaving 4094 letters. A two-byte letter after 4095 others does not fit and
  // is dropped whole. A login answer without a token is not refused at its own step; the profile
  // request then fails with 401.
  std::vector<Case> cases = {
      {"user auth refuses", Fake::UserAuthPath, {400, "", "text/plain"}, "HTTP 400", false, 2},
      {"user auth without token",
       Fake::UserAuthPath,
       {200, R"({"Token":"","DisplayClaims":{"xui":[{"uhs":"1"}]}})"},
       "Xbox Live не вернул токен",
       false,
       2},
      {"user auth without user hash",
       Fake::UserAuthPath,
       {200, R"({"Token":"t","DisplayClaims":{"xui":[]}})"},
       "Xbox Live не вернул токен",
       false,
       2},
      {"user auth without claims",
       Fake::UserAuthPath,
       {200, R"({"Token":"t"})"},
       "Xbox Live не вернул токен",
       false,
       2},
      {"user auth claims of a wrong type",
       Fake::UserAuthPath,
       {200, R"({"Token":"t","DisplayClaims":{"xui":"u"}})"},
       "ответ авторизации: json: \"DisplayClaims\"",
       true,
       2},
      {"XSTS refusal", Fake::XSTSPath, Fake::XSTSRefusal(2148916233),
       "XSTS отклонил вход (2148916233)", false, 3},
      {"XSTS without XErr", Fake::XSTSPath, {200, "{}"}, "XSTS отклонил вход (0)", false, 3},
      {"XSTS status without body", Fake::XSTSPath, {401, "", "text/plain"}, "HTTP 401", false, 3},
      {"login fails", Fake::LoginPath, {500, "oops", "text/plain"}, "HTTP 500", false, 4},
      {"login lifetime of a wrong type",
       Fake::LoginPath,
       {200, R"({"access_token":"mc-access-token-1","expires_in":"soon"})"},
       "ответ авторизации: json: \"expires_in\"",
       true,
       4},
      {"login without token: the profile refuses",
       Fake::LoginPath,
       {200, R"({"expires_in":3600})"},
       R"(профиль Minecraft: HTTP 401 {"developerMessage":"","error":"UNAUTHORIZED",)"
       R"("errorMessage":"","errorType":"UNAUTHORIZED","path":"/minecraft/profile"})",
       false,
       5},
      {"no profile", Fake::ProfilePath, Fake::ProfileNotFound(),
       "профиль Minecraft: HTTP 404 " + notFound, false, 5},
      {"profile error body is cut and trimmed",
       Fake::ProfilePath,
       {500, " \n" + std::string(5000, 'a'), "text/plain"},
       "профиль Minecraft: HTTP 500 " + std::string(4094, 'a'),
       false,
       5},
      {"profile error body is cut between characters",
       Fake::ProfilePath,
       {500, std::string(4095, 'a') + "ж", "text/plain"},
       "профиль Minecraft: HTTP 500 " + std::string(4095, 'a'),
       false,
       5},
      {"profile echoes the token",
       Fake::ProfilePath,
       {401, "bad token mc-access-token-1", "text/plain"},
       "профиль Minecraft: HTTP 401 bad token ***",
       false,
       5},
      {"profile echoes the token across the cut",
       Fake::ProfilePath,
       {401, std::string(4090, 'a') + " mc-access-token-1", "text/plain"},
       "профиль Minecraft: HTTP 401 " + std::string(4090, 'a') + " ***",
       false,
       5},
      {"profile not JSON", Fake::ProfilePath, {200, "Steve", "text/plain"}, "json: ", true, 5},
      {"profile of a wrong type",
       Fake::ProfilePath,
       {200, R"({"id":7,"name":"Steve"})"},
       "json: \"id\"",
       true,
       5},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Fake f;
    f.Script(tc.path, {tc.reply});
    Client c = client(f);
    // Refresh rather than Poll, since it reaches the chain with a single token request and no
    // waiting.
    auto acc = c.Refresh(Context::Background(), f.GetValues().msRefreshToken);
    ASSERT_FALSE(acc);
    expectText(acc.error(), tc.text, tc.prefix);
    EXPECT_EQ(f.Requests().size(), tc.requests);
    expectNoToken(acc.error(), f.GetValues());
  }
}

// Each step of the chain is one request to its own service and succeeds or
// fails on its own, with the texts the whole chain reports.
TEST_F(McAuth, EachStepOfTheChainStandsAlone) {
  // Calls the internal step functions directly. Both locals are captured by reference in the step
  // lambdas, so they must be declared before the table and outlive the loop.
  const Fake::Values v = fake.GetValues();
  const Context ctx = Context::Background();
  using Run = std::function<Result<std::string>(const Client&)>;
  struct Step {
    std::string name;
    std::string path;
    Run run;  // what the step gives, as one text
    std::string want;
    Fake::Reply refusal;
    std::string refused;
  };
  // Each step gets the input that its predecessor would have produced, taken from the fake's own
  // values, so no earlier request is needed. Results of different types are flattened to one
  // string to share a single table.
  const std::vector<Step> steps = {
      {"Xbox Live", Fake::UserAuthPath,
       [&](const Client& c) -> Result<std::string> {
         auto r = xboxLive(ctx, c, v.msAccessToken);
         if (!r) return Fail(r.error());
         return r->Token + " " + r->UserHash;
       },
       v.userToken + " " + v.userHash,
       Fake::Reply{200, R"({"Token":"t","DisplayClaims":{"xui":[]}})"},
       "Xbox Live не вернул токен"},
      {"XSTS", Fake::XSTSPath, [&](const Client& c) { return xsts(ctx, c, v.userToken); },
       v.xstsToken, Fake::XSTSRefusal(2148916233), "XSTS отклонил вход (2148916233)"},
      {"Minecraft login", Fake::LoginPath,
       [&](const Client& c) -> Result<std::string> {
         auto r = minecraftLogin(ctx, c, v.userHash, v.xstsToken);
         if (!r) return Fail(r.error());
         return r->AccessToken + " " + std::to_string(r->ExpiresIn);
       },
       v.mcAccessToken + " 86400", Fake::Reply{500, "oops", "text/plain"}, "HTTP 500"},
      {"profile", Fake::ProfilePath,
       [&](const Client& c) -> Result<std::string> {
         auto r = profile(ctx, c, v.mcAccessToken);
         if (!r) return Fail(r.error());
         return r->UUID + " " + r->Name;
       },
       "01234567-89ab-cdef-0123-456789ABCDEF Steve", Fake::ProfileNotFound(),
       "профиль Minecraft: HTTP 404 " + Fake::ProfileNotFound().body},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Fake f;
    const Client c = client(f);
    auto got = step.run(c);
    ASSERT_TRUE(got) << got.error().What();
    EXPECT_EQ(*got, step.want);
    // Scripted after the first run on purpose: that run needs the fake's normal answer, the second
    // one the refusal.
    f.Script(step.path, {step.refusal});
    auto refused = step.run(c);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().What(), step.refused);
    expectNoToken(refused.error(), f.GetValues());
    // Two runs, two requests to the same path: a step neither calls its neighbours nor retries
    // after a refusal.
    EXPECT_EQ(paths(f.Requests()), (std::vector<std::string>{step.path, step.path}));
  }
}

TEST_F(McAuth, ErrorStatusesCarryTheStatus) {
  // Both replies are queued up front. The first refresh stops at XSTS with 502 and does not reach
  // the profile, so the 404 stays queued; the second gets past XSTS and meets it.
  fake.Script(Fake::ProfilePath, {Fake::ProfileNotFound()});
  fake.Script(Fake::XSTSPath, {{502, "", "text/plain"}});
  auto first = client().Refresh(Context::Background(), fake.GetValues().msRefreshToken);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().HttpStatus(), 502);
  auto second = client().Refresh(Context::Background(), fake.GetValues().msRefreshToken);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().HttpStatus(), 404);
}

// A refresh may or may not bring a new refresh token. The account must hold the new one when there
// is one and otherwise the one passed in, so the caller can store the field without checking.
TEST_F(McAuth, RefreshKeepsOrRotatesTheRefreshToken) {
  auto v = fake.GetValues();
  v.msRefreshToken = " old-refresh ";  // sent untrimmed
  fake.SetValues(v);

  auto rotated = client().Refresh(Context::Background(), " old-refresh ");
  ASSERT_TRUE(rotated) << rotated.error().What();
  EXPECT_EQ(rotated->RefreshToken, v.rotatedRefreshToken);
  EXPECT_EQ(rotated->AccessToken, v.mcAccessToken);
  EXPECT_EQ(rotated->UUID, "01234567-89ab-cdef-0123-456789ABCDEF");
  auto token = fake.Requests(Fake::TokenPath());
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(token[0].body,
            "client_id=client-id&grant_type=refresh_token&refresh_token=+old-refresh+&scope="
            "XboxLive.signin+offline_access");
  auto user = fake.Requests(Fake::UserAuthPath);
  ASSERT_EQ(user.size(), 1u);
  // The chain must continue with the access token from the refresh answer, here ms-access-token-2,
  // and not with the one of the first sign-in.
  EXPECT_NE(user[0].body.find(R"("RpsTicket":"d=ms-access-token-2")"), std::string::npos);

  v.rotatedRefreshToken.clear();  // the answer carries no refresh token
  fake.SetValues(v);
  auto kept = client().Refresh(Context::Background(), " old-refresh ");
  ASSERT_TRUE(kept) << kept.error().What();
  // The old token comes back with its spaces, exactly as it was given; trimming it would store a
  // different token.
  EXPECT_EQ(kept->RefreshToken, " old-refresh ");
}

TEST_F(McAuth, RefreshFailures) {
  struct Case {
    std::string name;
    std::string refreshToken;
    std::vector<Fake::Reply> script;
    std::string text;
    size_t requests;
  };
  // A blank token is refused before any request. An error code wins over an access token in the
  // same answer, and an answer with neither counts as empty, JSON null included. Unlike in Poll,
  // authorization_pending ends the call, as a refresh has no player to wait for.
  std::vector<Case> cases = {
      {"no token", "", {}, "нет refresh-токена Microsoft", 0},
      {"blank token", " \t\n", {}, "нет refresh-токена Microsoft", 0},
      {"unknown token", "someone-elses", {}, "microsoft: invalid_grant", 1},
      {"empty answer", "ms-refresh-token-1", {{200, "{}"}}, "microsoft: пустой ответ", 1},
      {"null answer", "ms-refresh-token-1", {{200, "null"}}, "microsoft: пустой ответ", 1},
      {"only a refresh token",
       "ms-refresh-token-1",
       {{200, R"({"refresh_token":"ms-refresh-token-2"})"}},
       "microsoft: пустой ответ",
       1},
      {"error with a token",
       "ms-refresh-token-1",
       {{400, R"({"error":"invalid_grant","access_token":"ms-access-token-2"})"}},
       "microsoft: invalid_grant",
       1},
      {"error echoes the refresh token",
       "ms-refresh-token-1",
       {Fake::TokenError("invalid_grant: ms-refresh-token-1 expired")},
       "microsoft: invalid_grant: *** expired",
       1},
      {"pending is an error here",
       "ms-refresh-token-1",
       {Fake::TokenError("authorization_pending")},
       "microsoft: authorization_pending",
       1},
      {"error status without JSON", "ms-refresh-token-1", {{500, "", "text/plain"}}, "HTTP 500", 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Fake f;
    // An empty script leaves the fake's normal behaviour, which itself refuses the unknown token
    // with invalid_grant.
    f.Script(Fake::TokenPath(), tc.script);
    Client c = client(f);
    auto acc = c.Refresh(Context::Background(), tc.refreshToken);
    ASSERT_FALSE(acc);
    EXPECT_EQ(acc.error().What(), tc.text);
    EXPECT_EQ(f.Requests().size(), tc.requests);
    expectNoToken(acc.error(), f.GetValues());
  }
}

TEST_F(McAuth, MissingClientIDSendsNothing) {
  // An id of whitespace alone counts as missing, yet an id with other characters is sent with its
  // spaces, as the device sign-in test shows.
  for (std::string id : {"", "   ", "\t\n"}) {
    Client c = client();
    c.ClientID = id;
    auto dc = c.StartDevice(Context::Background());
    ASSERT_FALSE(dc);
    EXPECT_EQ(dc.error().What(), notConfigured);
    auto polled = c.Poll(Context::Background(), "device-code-1", 5, 900);
    ASSERT_FALSE(polled);
    EXPECT_EQ(polled.error().What(), notConfigured);
    auto refreshed = c.Refresh(Context::Background(), "ms-refresh-token-1");
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().What(), notConfigured);
  }
  // Checked after the loop because the fake is shared by all rounds: an empty log covers three
  // calls for each of three ids.
  EXPECT_TRUE(fake.Requests().empty());
  EXPECT_TRUE(waits.empty());
}

// The tenant forms the first segment of both identity paths, so the device code and the token must
// be requested under the same one. Empty falls back to "consumers"; other values are not trimmed.
TEST_F(McAuth, TenantNamesTheIdentityPaths) {
  Client c = client();
  EXPECT_EQ(tenant(c), "consumers");
  c.Tenant = " organizations";
  EXPECT_EQ(tenant(c), " organizations");  // used as given
  c.Tenant = "common";
  auto dc = c.StartDevice(Context::Background());
  ASSERT_TRUE(dc) << dc.error().What();
  auto acc = c.Poll(Context::Background(), dc->DeviceCode, dc->Interval, dc->ExpiresIn);
  ASSERT_TRUE(acc) << acc.error().What();
  auto reqs = fake.Requests();
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/common/oauth2/v2.0/devicecode");
  EXPECT_EQ(reqs[1].path, "/common/oauth2/v2.0/token");
}

TEST_F(McAuth, StartDeviceFailures) {
  // An error object is no failure here: the empty code fails at the token endpoint.
  fake.Script(Fake::DeviceCodePath(), {Fake::TokenError("invalid_client", 401),
                                       {400, "nope", "text/plain"},
                                       {200, "", "application/json"},
                                       {200, R"({"interval":"5"})"}});
  // The four scripted replies are used up in order by the four StartDevice calls below, so adding
  // or moving a call shifts every later expectation.
  Client c = client();
  auto dc = c.StartDevice(Context::Background());
  ASSERT_TRUE(dc) << dc.error().What();
  EXPECT_EQ(dc->DeviceCode, "");
  EXPECT_EQ(dc->ExpiresIn, 0);
  // Interval and ExpiresIn are 0 here, which Poll replaces with its defaults of 5 s and 15
  // minutes. The request is therefore still sent, and the refusal of the empty code comes from the
  // token endpoint.
  auto acc = c.Poll(Context::Background(), dc->DeviceCode, dc->Interval, dc->ExpiresIn);
  ASSERT_FALSE(acc);
  EXPECT_EQ(acc.error().What(), "microsoft: bad_verification_code");
  auto token = fake.Requests(Fake::TokenPath());
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(token[0].form["device_code"], "");

  auto text = c.StartDevice(Context::Background());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().What(), "HTTP 400");
  auto empty = c.StartDevice(Context::Background());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().What().rfind("ответ авторизации: json: ", 0), 0u);
  // The interval must be a JSON number: the string "5" is an error that names the field, not a
  // value to convert.
  auto wrong = c.StartDevice(Context::Background());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().What().rfind("ответ авторизации: json: \"interval\"", 0), 0u);
}

// A distinctive user agent marks the configured client. Finding it on all five requests, the token
// request and the four chain steps, shows that no step falls back to a client of its own.
TEST_F(McAuth, ConfiguredHTTPClientIsUsedForEveryRequest) {
  http::Options opts;
  opts.userAgent = "probe/1";
  Client c = client();
  c.HTTP = http::Client(opts);
  auto acc = c.Refresh(Context::Background(), fake.GetValues().msRefreshToken);
  ASSERT_TRUE(acc) << acc.error().What();
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 5u);
  for (auto& r : reqs) EXPECT_EQ(r.headers["user-agent"], "probe/1") << r.path;
}

TEST_F(McAuth, CancelDuringAWait) {
  fake.Script(Fake::TokenPath(), {Fake::TokenError("authorization_pending")});
  auto [ctx, cancel] = WithCancel(Context::Background());
  Client c = client();
  // The real wait, cancelled as soon as it begins.
  c.Services.Sleep = [cancel](const Context& ctx, Clock::duration d) {
    // Cancelling before the real wait starts makes it return at once; otherwise the test would sit
    // through the 600 seconds. The interval is shorter than the lifetime of 900, so the call ends
    // by cancellation and not by expiry.
    cancel();
    return orvanta::Sleep(ctx, d);
  };
  auto acc = c.Poll(ctx, "device-code-1", 600, 900);
  ASSERT_FALSE(acc);
  EXPECT_TRUE(acc.error().Is(Errc::Canceled));
  EXPECT_EQ(acc.error().What(), "context canceled");
  // The single request is the one answered with pending: nothing more is sent once the context has
  // ended.
  EXPECT_EQ(fake.Requests().size(), 1u);
}

TEST_F(McAuth, CancelDuringARequest) {
  // Covers the first and the last request of a refresh, so cancellation is checked both before the
  // chain and at its end.
  for (const std::string& path : {Fake::TokenPath(), std::string(Fake::ProfilePath)}) {
    SCOPED_TRACE(path);
    Fake f;
    f.Script(path, {{200, "{}", "application/json", /*hold=*/true}});
    auto [ctx, cancel] = WithCancel(Context::Background());
    Client c = client(f);
    // Runs on its own thread because the call blocks on the held reply while this thread cancels.
    // The client is captured by reference, so the result has to be collected before it goes out of
    // scope.
    auto result =
        std::async(std::launch::async, [&c, ctx] { return c.Refresh(ctx, "ms-refresh-token-1"); });
    // Waits until the fake is holding the request. Cancelling earlier could stop the call before
    // it sent anything, which would test a different case.
    ASSERT_TRUE(f.WaitHeld());
    cancel();
    auto acc = result.get();
    ASSERT_FALSE(acc);
    EXPECT_TRUE(acc.error().Is(Errc::Canceled)) << acc.error().What();
    expectNoToken(acc.error(), f.GetValues());
  }
}

// Length alone decides: 32 characters are split 8-4-4-4-12 without checking for hex digits and
// without changing case. Any other length, such as 31, 0 or the 36 of an id that already has
// dashes, comes back unchanged.
TEST(DashedUUID, FormsOnlyThirtyTwoCharacterIDs) {
  struct Case {
    std::string id, want;
  };
  std::vector<Case> cases = {
      {"0123456789abcdef0123456789ABCDEF", "01234567-89ab-cdef-0123-456789ABCDEF"},
      {"01234567-89ab-cdef-0123-456789abcdef", "01234567-89ab-cdef-0123-456789abcdef"},
      {"0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcde"},
      {"zzzzzzzzyyyyxxxxwwwwvvvvvvvvvvvv", "zzzzzzzz-yyyy-xxxx-wwww-vvvvvvvvvvvv"},
      {"", ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(dashedUUID(tc.id), tc.want) << tc.id;
}

}  // namespace
}  // namespace orvanta::mcauth
