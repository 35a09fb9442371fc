/*
 * Signs a player in with a Microsoft account and trades the Microsoft access token for a Minecraft
 * session and profile. StartDevice obtains a device code and Poll repeats the token request until
 * the login is settled; Refresh starts from a saved refresh token instead. Both end in exchange,
 * whose steps run strictly in order because each needs a value from an earlier one. The POST steps
 * share doRequest, which decodes the answer into a record on the caller's stack. A refusal sent as
 * JSON can therefore arrive as a successful Status, and the step itself must look at the error
 * field or the empty token.
 */
#include "mcauth/mcauth.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"
#include "mcauth/internal.hpp"

namespace orvanta::mcauth {

namespace {

using json::Fields;
using json::Json;
using json::Mode;

// Longest wait or lifetime taken from an answer; keeps the clock arithmetic
// far from overflow whatever a service sends.
constexpr int64_t kMaxSeconds = 365LL * 24 * 3600;

// Negative input becomes 0 and anything above 31,536,000 becomes that limit, so -5 gives 0 s and
// 40,000,000 gives 31,536,000 s.
std::chrono::seconds clampSeconds(int64_t s) {
  return std::chrono::seconds(std::clamp<int64_t>(s, 0, kMaxSeconds));
}

// Decodes an object the way the services' answers are read: unknown keys
// ignored, a key of the wrong type an error, null as no answer at all.
template <class F>
Status decodeObject(const Json& j, F&& read) {
  // Success with the target untouched: callers see the record's initial values, which is why they
  // test for empty tokens afterwards.
  if (j.is_null()) return {};
  Fields f(j, Mode::Strict);
  read(f);
  // The reads themselves return nothing that is checked here; a failure among them surfaces only
  // through Done, so it must come last.
  return f.Done();
}

// Element reader for the "xui" list: each entry is an object, and only its "uhs" string is kept.
Result<std::string> userHashFromJson(const Json& j, Mode mode) {
  std::string uhs;
  Fields f(j, mode);
  f.Get("uhs", uhs);
  if (auto st = f.Done(); !st) return Fail(st.error());
  return uhs;
}

// Picks the decodeAnswer overload by the type of the record. The decoder holds a reference, so the
// record must outlive the request; callers pass a local and finish the request within the same
// statement.
template <class T>
AnswerDecoder into(T& out) {
  return [&out](const Json& j) { return decodeAnswer(j, out); };
}

// Replaces in place, from left to right. The search resumes after the inserted text, so the
// replacement is not scanned again and the loop ends even if it contained the searched text.
void replaceAll(std::string& s, std::string_view what, std::string_view with) {
  // An empty needle matches at every position and would insert text forever. It does occur: the
  // tokens passed as secrets are usually empty when the answer carries an error.
  if (what.empty()) return;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
}

// A string of blanks counts as missing too, so such a client id or refresh token is refused before
// a request is sent.
bool missing(std::string_view s) { return text::Trim(s).empty(); }

Error notConfigured() { return Error("вход Microsoft не настроен: пустой client id"); }

// Every secret replaced by "***" before the cut to kMaxProfileError bytes,
// so that no piece of a secret survives at the cut's edge.
std::string maskedCut(std::string s, std::initializer_list<std::string_view> secrets) {
  for (std::string_view secret : secrets) replaceAll(s, secret, "***");
  return std::string(text::CutUtf8(s, kMaxProfileError));
}

}  // namespace

Status decodeAnswer(const Json& j, TokenAnswer& a) {
  return decodeObject(j, [&](Fields& f) {
    f.Get("access_token", a.AccessToken);
    f.Get("refresh_token", a.RefreshToken);
    f.Get("error", a.Error);
  });
}

Status decodeAnswer(const Json& j, DeviceCode& d) {
  return decodeObject(j, [&](Fields& f) {
    f.Get("device_code", d.DeviceCode);
    f.Get("user_code", d.UserCode);
    f.Get("verification_uri", d.VerificationURI);
    f.Get("message", d.Message);
    f.Get("expires_in", d.ExpiresIn);
    f.Get("interval", d.Interval);
  });
}

Status decodeAnswer(const Json& j, XboxAnswer& a) {
  return decodeObject(j, [&](Fields& f) {
    f.Get("Token", a.Token);
    f.Get("XErr", a.XErr);
    // The claims are nested two levels deep: "DisplayClaims" holds "xui", whose entries hold
    // "uhs". The same mode is handed down each level, and an inner error is returned so that it
    // fails the whole answer.
    f.Get("DisplayClaims", a.UserHashes,
          [](const Json& claims, Mode mode) -> Result<std::vector<std::string>> {
            std::vector<std::string> hashes;
            Fields c(claims, mode);
            c.Get("xui", hashes, userHashFromJson);
            if (auto st = c.Done(); !st) return Fail(st.error());
            return hashes;
          });
  });
}

Status decodeAnswer(const Json& j, LoginAnswer& a) {
  return decodeObject(j, [&](Fields& f) {
    f.Get("access_token", a.AccessToken);
    f.Get("expires_in", a.ExpiresIn);
  });
}

Result<Profile> decodeProfile(const Json& j) {
  std::string id;
  Profile p;
  if (auto st = decodeObject(j,
                             [&](Fields& f) {
                               f.Get("id", id);
                               f.Get("name", p.Name);
                             });
      !st) {
    return Fail(st.error());
  }
  // Without an id in the answer the string stays empty, and dashedUUID passes it through as it is.
  p.UUID = dashedUUID(id);
  return p;
}

Error platformError(std::string code, std::initializer_list<std::string_view> secrets) {
  return Error("microsoft: " + maskedCut(std::move(code), secrets));
}

std::string profileErrorBody(std::string body, std::string_view token) {
  // Trimming comes after the cut, so blanks that the cut leaves at the end go as well.
  return std::string(text::Trim(maskedCut(std::move(body), {token})));
}

// Only the length is checked, not the digits, so an id that already has dashes (36 characters) is
// returned as it came. For example, "0123456789abcdef0123456789abcdef" becomes
// "01234567-89ab-cdef-0123-456789abcdef".
std::string dashedUUID(std::string_view id) {
  if (id.size() != 32) return std::string(id);
  return fmt::format("{}-{}-{}-{}-{}", id.substr(0, 8), id.substr(8, 4), id.substr(12, 4),
                     id.substr(16, 4), id.substr(20));
}

std::string tenant(const Client& c) {
  return c.Tenant.empty() ? std::string(kDefaultTenant) : c.Tenant;
}

namespace {

// The 30-second limit applies only to this fallback; a client supplied by the caller keeps its own
// options.
http::Client defaultHTTP() {
  http::Options opts;
  opts.timeout = kRequestTimeout;
  return http::Client(opts);
}

http::Client httpOf(const Client& c) { return c.HTTP ? *c.HTTP : defaultHTTP(); }

// The client with its HTTP client chosen once, so that the requests of one
// operation share connections.
Client withHTTP(const Client& c) {
  // Works on a copy, as the public methods are const and the caller's Client must not change.
  Client out = c;
  if (!out.HTTP) out.HTTP = defaultHTTP();
  return out;
}

// An endpoint of the identity platform: "devicecode" or "token".
std::string identityURL(const Client& c, std::string_view endpoint) {
  // With no tenant set, the token endpoint is the identity host followed by
  // "/consumers/oauth2/v2.0/token".
  return c.Services.Identity + "/" + tenant(c) + "/oauth2/v2.0/" + std::string(endpoint);
}

}  // namespace

Result<DeviceCode> Client::StartDevice(const Context& ctx) const {
  if (missing(ClientID)) return Fail(notConfigured());
  DeviceCode dc;
  auto st = postForm(ctx, withHTTP(*this), identityURL(*this, "devicecode"),
                     {{"client_id", ClientID}, {"scope", std::string(kScope)}}, into(dc));
  if (!st) return Fail(st.error());
  return dc;
}

// Asks at once, then waits between requests. The loop ends on an expired deadline, a failed
// request, a final error code, a failed wait, or an answer without an error, which goes on to
// exchange.
Result<Account> Client::Poll(const Context& ctx, const std::string& deviceCode, int64_t interval,
                             int64_t lifetime) const {
  if (missing(ClientID)) return Fail(notConfigured());
  const Client c = withHTTP(*this);
  // A lifetime of zero or less means 900 seconds. The clock comes from Services, as does the
  // sleep, so both can be replaced together.
  const auto deadline =
      Services.Now() + (lifetime <= 0 ? std::chrono::seconds(900) : clampSeconds(lifetime));
  // Intervals below 2, including zero and negative ones, become 5 seconds; 2 and above are kept up
  // to the clamp.
  std::chrono::seconds step = interval < 2 ? std::chrono::seconds(5) : clampSeconds(interval);
  for (;;) {
    // Checked before each request, so a wait that runs past the deadline ends the login without
    // asking again. At exactly the deadline one more request is still made.
    if (Services.Now() > deadline) return Fail("время входа Microsoft истекло");
    // Fresh for each round: a null answer leaves the record untouched, and an error from the
    // previous round would otherwise be read again.
    TokenAnswer answer;
    auto st = postForm(ctx, c, identityURL(c, "token"),
                       {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                        {"client_id", ClientID},
                        {"device_code", deviceCode}},
                       into(answer));
    if (!st) return Fail(st.error());
    // Both waiting codes fall through to the sleep below. Starting from 5 seconds, one "slow_down"
    // makes the wait 10 and a second makes it 15.
    if (answer.Error == "slow_down") {
      step += std::chrono::seconds(5);  // for this wait and every later one
    } else if (answer.Error != "authorization_pending") {
      if (!answer.Error.empty()) {
        return Fail(
            platformError(answer.Error, {deviceCode, answer.AccessToken, answer.RefreshToken}));
      }
      return exchange(ctx, c, answer.AccessToken, answer.RefreshToken);
    }
    // A failed sleep ends the polling with its own error instead of starting another round.
    if (auto w = Services.Sleep(ctx, step); !w) return Fail(w.error());
  }
}

Result<Account> Client::Refresh(const Context& ctx, const std::string& refreshToken) const {
  if (missing(ClientID)) return Fail(notConfigured());
  if (missing(refreshToken)) return Fail("нет refresh-токена Microsoft");
  const Client c = withHTTP(*this);
  TokenAnswer answer;
  auto st = postForm(ctx, c, identityURL(c, "token"),
                     {{"grant_type", "refresh_token"},
                      {"client_id", ClientID},
                      {"refresh_token", refreshToken},
                      {"scope", std::string(kScope)}},
                     into(answer));
  if (!st) return Fail(st.error());
  // The error code is judged before the empty token, so the player sees the platform's reason and
  // not just an empty answer.
  if (!answer.Error.empty()) {
    return Fail(
        platformError(answer.Error, {refreshToken, answer.AccessToken, answer.RefreshToken}));
  }
  if (answer.AccessToken.empty()) return Fail("microsoft: пустой ответ");
  // The platform may keep the old refresh token valid and send none.
  const std::string& keep = answer.RefreshToken.empty() ? refreshToken : answer.RefreshToken;
  return exchange(ctx, c, answer.AccessToken, keep);
}

Result<XboxUser> xboxLive(const Context& ctx, const Client& c, const std::string& msAccessToken) {
  XboxAnswer user;
  // nlohmann::json turns a braced list of pairs with string keys into an object, so "Properties"
  // becomes a nested object here.
  nlohmann::json request = {
      {"Properties",
       {{"AuthMethod", "RPS"}, {"SiteName", kSiteName}, {"RpsTicket", "d=" + msAccessToken}}},
      {"RelyingParty", kXboxLiveRelyingParty},
      {"TokenType", "JWT"},
  };
  if (auto st = postJSON(ctx, c, c.Services.UserAuth + "/user/authenticate", request, into(user));
      !st) {
    return Fail(st.error());
  }
  // The check for an empty list must precede front(), which is undefined on an empty vector.
  if (user.Token.empty() || user.UserHashes.empty()) return Fail("Xbox Live не вернул токен");
  return XboxUser{.Token = user.Token, .UserHash = user.UserHashes.front()};
}

Result<std::string> xsts(const Context& ctx, const Client& c, const std::string& userToken) {
  XboxAnswer answer;
  // The array is spelled out because braces around a single string could be taken as the string
  // itself, while "UserTokens" is sent as a list.
  nlohmann::json request = {
      {"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", nlohmann::json::array({userToken})}}},
      {"RelyingParty", kMinecraftRelyingParty},
      {"TokenType", "JWT"},
  };
  if (auto st = postJSON(ctx, c, c.Services.XSTS + "/xsts/authorize", request, into(answer)); !st) {
    return Fail(st.error());
  }
  // A refusal with a JSON body passes doRequest even under an error status, so the empty token is
  // what reveals it. A body of {"XErr": 5} gives "XSTS отклонил вход (5)".
  if (answer.Token.empty()) return Fail(fmt::format("XSTS отклонил вход ({})", answer.XErr));
  return answer.Token;
}

Result<MinecraftLogin> minecraftLogin(const Context& ctx, const Client& c,
                                      const std::string& userHash, const std::string& xstsToken) {
  LoginAnswer login;
  // The user hash from xboxLive and the token from xsts travel in one string: hash "77" and token
  // "abc" give "XBL3.0 x=77;abc".
  nlohmann::json request = {{"identityToken", "XBL3.0 x=" + userHash + ";" + xstsToken}};
  if (auto st = postJSON(ctx, c, c.Services.Minecraft + "/authentication/login_with_xbox", request,
                         into(login));
      !st) {
    return Fail(st.error());
  }
  return MinecraftLogin{.AccessToken = login.AccessToken, .ExpiresIn = login.ExpiresIn};
}

// Does not use doRequest: here the status is judged before the body is parsed, and any status but
// 200 is an error that quotes the masked body.
Result<Profile> profile(const Context& ctx, const Client& c, const std::string& minecraftToken) {
  http::Request req;
  req.method = "GET";
  req.url = c.Services.Minecraft + "/minecraft/profile";
  req.headers = {{"Authorization", "Bearer " + minecraftToken}};
  // A profile is a few hundred bytes; the limit only bounds memory.
  req.maxBody = kMaxAnswer;
  auto resp = httpOf(c).Do(ctx, std::move(req));
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) {
    // Never show the player's session token, even if the service echoes it.
    const std::string body = profileErrorBody(std::move(resp->body), minecraftToken);
    return Fail(
        Error::Api(resp->status, fmt::format("профиль Minecraft: HTTP {} {}", resp->status, body)));
  }
  auto parsed = json::Parse(resp->body);
  if (!parsed) return Fail(parsed.error());
  return decodeProfile(*parsed);
}

Result<Account> exchange(const Context& ctx, const Client& client, const std::string& msAccessToken,
                         const std::string& refreshToken) {
  // Changes nothing when Poll or Refresh has already chosen the HTTP client; a direct caller gets
  // one shared by all four steps.
  const Client c = withHTTP(client);
  auto user = xboxLive(ctx, c, msAccessToken);
  if (!user) return Fail(user.error());
  auto xstsToken = xsts(ctx, c, user->Token);
  if (!xstsToken) return Fail(xstsToken.error());
  // Needs results of both earlier steps: the hash from the user authentication and the token from
  // XSTS.
  auto login = minecraftLogin(ctx, c, user->UserHash, *xstsToken);
  if (!login) return Fail(login.error());
  auto prof = profile(ctx, c, login->AccessToken);
  if (!prof) return Fail(prof.error());
  return Account{
      .AccessToken = login->AccessToken,
      .ExpiresIn = login->ExpiresIn,
      .RefreshToken = refreshToken,
      .Name = prof->Name,
      .UUID = prof->UUID,
      .UserHash = user->UserHash,
  };
}

Status postForm(const Context& ctx, const Client& c, const std::string& url, Form fields,
                const AnswerDecoder& answer) {
  // The sort is stable, so fields with equal names keep the caller's order. Poll's fields go out
  // as client_id, device_code, grant_type.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = http::FormEncode(fields);
  return doRequest(ctx, c, std::move(req), answer);
}

Status postJSON(const Context& ctx, const Client& c, const std::string& url,
                const nlohmann::json& value, const AnswerDecoder& answer) {
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  // nlohmann::json keeps object keys sorted by name.
  try {
    // The strict handler throws on invalid UTF-8, for instance in a token; the catch turns that
    // into an ordinary failed Status.
    req.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return Fail(std::string("json: ") + e.what());
  }
  return doRequest(ctx, c, std::move(req), answer);
}

Status doRequest(const Context& ctx, const Client& c, http::Request request,
                 const AnswerDecoder& answer) {
  request.maxBody = kMaxAnswer;
  auto resp = httpOf(c).Do(ctx, std::move(request));
  if (!resp) return Fail(resp.error());
  // Parsing comes before the status check because the token endpoint can report a pending login as
  // JSON under an error status, and Poll has to see that code.
  auto parsed = json::Parse(resp->body);
  if (!parsed) {
    // A 502 with an HTML page becomes "HTTP 502", while a 200 that is not JSON reports the parse
    // error instead.
    if (resp->status >= 400) {
      return Fail(Error::Api(resp->status, fmt::format("HTTP {}", resp->status)));
    }
    return Fail(Wrap("ответ авторизации", parsed.error()));
  }
  if (auto st = answer(*parsed); !st) return Fail(Wrap("ответ авторизации", st.error()));
  return {};
}

}  // namespace orvanta::mcauth
