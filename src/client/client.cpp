/*
 * Talks to the launcher's HTTP API in JSON. Each Client method builds a path and perhaps a body
 * and passes them to send, which makes the request, sorts the answer into success or failure and
 * runs a decoder that fills a local of the method; finish then turns the outcome and that local
 * into a Result. Success bodies are decoded strictly, error bodies leniently. The FromJson
 * functions also serve as decoders for nested objects, and the ToJson ones write servers and their
 * status back under the same keys.
 */
#include "client/client.hpp"

#include <functional>
#include <optional>
#include <utility>

#include "base/url.hpp"

namespace orvanta::client {

namespace {

using json::Json;
using json::Mode;

// What the envelope yields: the HTTP status (0 when no answer arrived) and
// success or the error that ended the request.
struct Outcome {
  int status = 0;
  // Qualified because this namespace has a Status of its own, the state of a game server.
  orvanta::Status result;
};

// Receives a success body; an error ends the request.
using OnSuccess = std::function<orvanta::Status(const Json&)>;
// Receives an error body, decoded leniently; never fails.
using OnFailure = std::function<void(const Json&)>;

// Takes "busy" from {"error":{"message":"busy"}}. Any other shape gives an empty string, which
// send replaces with the HTTP status.
std::string errorMessage(const Json& body) {
  if (!body.is_object()) return {};
  auto e = body.find("error");
  if (e == body.end() || !e->is_object()) return {};
  auto m = e->find("message");
  if (m == e->end() || !m->is_string()) return {};
  return m->get<std::string>();
}

std::string hostOf(const std::string& base) {
  auto parts = url::Parse(base);
  // A base that can't be parsed or has no host is shown whole, so the message still names
  // something.
  return parts && !parts->Host.empty() ? parts->Host : base;
}

// Runs one request from start to end. The callbacks are called before it returns, at most one of
// them per request, so they may hold references to the caller's locals. The status in the outcome
// tells only what the server answered: a 200 whose body fails to decode gives status 200 with an
// error.
Outcome send(const Client& c, const Context& ctx, std::string method, const std::string& path,
             const std::optional<Json>& body, const OnSuccess& onSuccess,
             const OnFailure& onFailure) {
  http::Request req;
  req.method = std::move(method);
  req.url = c.Base + path;
  req.maxBody = kMaxBody;
  if (body) {
    req.body = json::Dump(*body);
    req.headers.emplace_back("Content-Type", "application/json");
  }
  // A client without a token, as before login, sends no Authorization header at all.
  if (!c.Token.empty()) req.headers.emplace_back("Authorization", "Bearer " + c.Token);
  req.headers.emplace_back("Accept", "application/json");

  Result<http::Response> resp = c.HTTP.Do(ctx, std::move(req));
  // A failed request may still carry an HTTP status in its error; 0 stands for none.
  if (!resp) return {resp.error().HttpStatus().value_or(0), Fail(resp.error())};
  const int status = resp->status;

  if (status < 400) {
    // With no callback the body isn't even parsed, so an answer that is not JSON still counts as
    // success. With an empty body the caller's value keeps its defaults.
    if (!onSuccess || resp->body.empty()) return {status, {}};
    // The player reads which site answered what; the decoder's account
    // stays in the chain below.
    const std::string host = hostOf(c.Base);
    Result<Json> parsed = json::Parse(resp->body);
    if (!parsed) return {status, Fail(Explain(host, parsed.error()))};
    // What was kept parsed only because the cut fell after a complete value;
    // the answer as a whole is still not one JSON value.
    if (resp->truncated) {
      return {status, Fail(Explain(host, Error("json: response body longer than " +
                                                   std::to_string(kMaxBody) + " bytes",
                                               Errc::TooLarge)))};
    }
    // A JSON null is treated like an empty body: success, with the caller's value left at its
    // defaults.
    if (parsed->is_null()) return {status, {}};
    auto done = onSuccess(*parsed);
    if (!done) return {status, Fail(Explain(host, done.error()))};
    return {status, {}};
  }

  std::string message;
  // A cut-short error body is not decoded; the message falls back to the status, such as "HTTP
  // 502".
  if (!resp->truncated) {
    if (Result<Json> parsed = json::Parse(resp->body)) {
      message = errorMessage(*parsed);
      if (onFailure) onFailure(*parsed);
    }
  }
  if (message.empty()) message = "HTTP " + std::to_string(status);
  return {status, Fail(Error::Api(status, std::move(message)))};
}

// Decodes a success body strictly into `out`.
template <class T, class From>
OnSuccess into(T& out, From from) {
  // Holds `out` by reference, so the target must outlive the send call that uses this callback.
  return [&out, from](const Json& j) -> orvanta::Status {
    Result<T> r = from(j, Mode::Strict);
    if (!r) return Fail(r.error());
    // Assigned only after the whole value has decoded, so a failure leaves the target untouched.
    out = std::move(*r);
    return {};
  };
}

Json object(std::initializer_list<std::pair<const char*, std::string_view>> fields) {
  Json j = Json::object();
  for (const auto& [k, v] : fields) j[k] = std::string(v);
  return j;
}

std::string platformQuery(std::string_view os, std::string_view arch) {
  return "?os=" + http::Escape(os) + "&arch=" + http::Escape(arch);
}

// Must be called after send has returned, since `value` is the local its callback fills. On
// failure that local is dropped and only the error is passed on.
template <class T>
Result<T> finish(Outcome o, T value) {
  if (!o.result) return Fail(o.result.error());
  return value;
}

}  // namespace

Result<User> UserFromJson(const Json& value, Mode mode) {
  User u;
  json::Fields f(value, mode);
  f.Get("id", u.ID);
  f.Get("login", u.Login);
  f.Get("email", u.Email);
  f.Get("role", u.Role);
  // The results of the Get calls are not looked at one by one; Done is the single place where a
  // decoding error is picked up, so it has to come after the last Get. The other FromJson
  // functions follow the same pattern.
  if (auto st = f.Done(); !st) return Fail(st.error());
  return u;
}

Result<Tokens> TokensFromJson(const Json& value, Mode mode) {
  Tokens t;
  json::Fields f(value, mode);
  f.Get("accessToken", t.AccessToken);
  f.Get("refreshToken", t.RefreshToken);
  f.Get("expiresIn", t.ExpiresIn);
  // The nested object is decoded by its own function, passed here as the field's decoder.
  f.Get("user", t.User, UserFromJson);
  if (auto st = f.Done(); !st) return Fail(st.error());
  return t;
}

Result<Status> StatusFromJson(const Json& value, Mode mode) {
  Status s;
  json::Fields f(value, mode);
  f.Get("state", s.State);
  f.Get("playersOnline", s.PlayersOnline);
  f.Get("playersMax", s.PlayersMax);
  f.Get("version", s.Version);
  f.Get("motd", s.MOTD);
  f.Get("latencyMs", s.LatencyMS);
  f.Get("error", s.Error);
  if (auto st = f.Done(); !st) return Fail(st.error());
  return s;
}

Result<Server> ServerFromJson(const Json& value, Mode mode) {
  Server s;
  json::Fields f(value, mode);
  f.Get("id", s.ID);
  f.Get("name", s.Name);
  f.Get("minecraftVersion", s.MinecraftVersion);
  f.Get("loader", s.Loader);
  f.Get("loaderVersion", s.LoaderVersion);
  f.Get("javaVersion", s.JavaVersion);
  f.Get("host", s.Host);
  f.Get("port", s.Port);
  f.Get("authMode", s.AuthMode);
  f.Get("status", s.Status, StatusFromJson);
  if (auto st = f.Done(); !st) return Fail(st.error());
  return s;
}

Result<AuthConfig> AuthConfigFromJson(const Json& value, Mode mode) {
  AuthConfig a;
  json::Fields f(value, mode);
  f.Get("microsoftConfigured", a.MicrosoftConfigured);
  f.Get("clientId", a.ClientID);
  f.Get("tenant", a.Tenant);
  if (auto st = f.Done(); !st) return Fail(st.error());
  return a;
}

Result<Session> SessionFromJson(const Json& value, Mode mode) {
  Session s;
  json::Fields f(value, mode);
  f.Get("profileId", s.ProfileID);
  f.Get("authMode", s.AuthMode);
  f.Get("gameName", s.GameName);
  f.Get("serverHost", s.ServerHost);
  f.Get("serverPort", s.ServerPort);
  f.Get("autoConnect", s.AutoConnect);
  f.Get("offlineUuid", s.OfflineUUID);
  f.Get("notice", s.Notice);
  f.Get("javaVersion", s.JavaVersion);
  if (auto st = f.Done(); !st) return Fail(st.error());
  return s;
}

Result<Prepare> PrepareFromJson(const Json& value, Mode mode) {
  Prepare p;
  json::Fields f(value, mode);
  f.Get("ready", p.Ready);
  f.Get("hashed", p.Hashed);
  f.Get("total", p.Total);
  f.Get("error", p.Error);
  if (auto st = f.Done(); !st) return Fail(st.error());
  return p;
}

namespace {

// Keeps an unknown count apart from a real 0: an empty optional is written as null.
Json orNull(const std::optional<int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// Keys must match those StatusFromJson reads, or a strict decode of the written value may no
// longer fit.
Json ToJson(const Status& s) {
  Json j = Json::object();
  j["state"] = s.State;
  j["playersOnline"] = orNull(s.PlayersOnline);
  j["playersMax"] = orNull(s.PlayersMax);
  j["version"] = s.Version;
  j["motd"] = s.MOTD;
  j["latencyMs"] = orNull(s.LatencyMS);
  j["error"] = s.Error;
  return j;
}

Json ToJson(const Server& s) {
  Json j = Json::object();
  j["id"] = s.ID;
  j["name"] = s.Name;
  j["minecraftVersion"] = s.MinecraftVersion;
  j["loader"] = s.Loader;
  j["loaderVersion"] = s.LoaderVersion;
  j["javaVersion"] = s.JavaVersion;
  j["host"] = s.Host;
  j["port"] = s.Port;
  j["authMode"] = s.AuthMode;
  j["status"] = ToJson(s.Status);
  return j;
}

// Works on a copy, so the client it is called on keeps its own token and both can be used side by
// side.
Client Client::WithToken(std::string token) const {
  Client c = *this;
  c.Token = std::move(token);
  return c;
}

Result<Tokens> Client::Login(const Context& ctx, std::string_view login,
                             std::string_view password) const {
  Tokens t;
  Outcome o = send(*this, ctx, "POST", "/api/v1/auth/login",
                   object({{"login", login}, {"password", password}}), into(t, TokensFromJson), {});
  return finish(std::move(o), std::move(t));
}

Result<Tokens> Client::Refresh(const Context& ctx, std::string_view refreshToken) const {
  Tokens t;
  Outcome o = send(*this, ctx, "POST", "/api/v1/auth/refresh",
                   object({{"refreshToken", refreshToken}}), into(t, TokensFromJson), {});
  return finish(std::move(o), std::move(t));
}

// No decoder is passed, so any status below 400 is success whatever the body holds.
orvanta::Status Client::Logout(const Context& ctx, std::string_view refreshToken) const {
  return send(*this, ctx, "POST", "/api/v1/auth/logout", object({{"refreshToken", refreshToken}}),
              {}, {})
      .result;
}

// The optional tells two answers apart: {"servers":[]} gives an empty list, while a null or absent
// "servers" gives no list.
Result<std::optional<std::vector<Server>>> Client::Servers(const Context& ctx) const {
  std::optional<std::vector<Server>> list;
  OnSuccess decode = [&list](const Json& j) -> orvanta::Status {
    json::Fields f(j, Mode::Strict);
    std::vector<Server> got;
    f.Get("servers", got, ServerFromJson);
    // Checked before the list is stored, so a list with a bad entry is never handed out in part.
    if (auto st = f.Done(); !st) return st;
    if (auto it = j.find("servers"); it != j.end() && !it->is_null()) list = std::move(got);
    return {};
  };
  Outcome o = send(*this, ctx, "GET", "/api/v1/servers", std::nullopt, decode, {});
  return finish(std::move(o), std::move(list));
}

Result<client::AuthConfig> Client::AuthConfig(const Context& ctx) const {
  // The namespace is spelled out because inside the class the plain name finds the method; Prepare
  // below needs the same.
  client::AuthConfig a;
  Outcome o = send(*this, ctx, "GET", "/api/v1/launcher/auth-config", std::nullopt,
                   into(a, AuthConfigFromJson), {});
  return finish(std::move(o), std::move(a));
}

Result<Session> Client::GameSession(const Context& ctx, std::string_view profileId) const {
  Session s;
  Outcome o = send(*this, ctx, "POST", "/api/v1/launcher/session",
                   object({{"profileId", profileId}}), into(s, SessionFromJson), {});
  return finish(std::move(o), std::move(s));
}

// Returns a reply instead of a Result because a failure carries data too: the HTTP status, and the
// preparation progress when the error body holds it.
ManifestReply Client::Manifest(const Context& ctx, std::string_view profileId, std::string_view os,
                               std::string_view arch) const {
  ManifestReply reply;
  manifest::Manifest m;
  OnFailure onFailure = [&reply](const Json& j) {
    // An error body that doesn't decode as progress is ignored; the request's own error still
    // reaches the caller through reply.Manifest.
    if (auto p = PrepareFromJson(j, Mode::Lenient)) reply.Prepare = std::move(*p);
  };
  // The profile id is escaped so that characters such as '/' or '?' in it can't change the path or
  // start the query early.
  Outcome o = send(*this, ctx, "GET",
                   "/api/v1/launcher/manifest/" + http::Escape(profileId) + platformQuery(os, arch),
                   std::nullopt, into(m, manifest::FromJson), onFailure);
  // Set on success and failure alike; 0 means no HTTP answer is known.
  reply.HTTPStatus = o.status;
  reply.Manifest = finish(std::move(o), std::move(m));
  return reply;
}

Result<client::Prepare> Client::Prepare(const Context& ctx, std::string_view profileId,
                                        std::string_view os, std::string_view arch) const {
  client::Prepare p;
  // Sends an empty JSON object rather than no body, so the request also carries the JSON content
  // type.
  Outcome o = send(
      *this, ctx, "POST",
      "/api/v1/launcher/manifest/" + http::Escape(profileId) + "/prepare" + platformQuery(os, arch),
      Json::object(), into(p, PrepareFromJson), {});
  return finish(std::move(o), std::move(p));
}

}  // namespace orvanta::client
