/*
 * Runs a local HTTP server that plays the sign-in chain: device code, Microsoft tokens, Xbox user
 * token, XSTS token, Minecraft token and profile. The built-in answers check that a request
 * carries the values the step before handed out. serve() runs on the server's threads: it records
 * the request, then takes the next scripted reply for its path or else lets answer() build one
 * from the current Values. Tests and server threads share this state under one mutex, and a
 * condition variable keeps marked replies back until ReleaseHeld().
 */
#include "testing/fake_microsoft/fake_microsoft.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace orvanta::testing {

namespace {

using nlohmann::json;
using Reply = FakeMicrosoft::Reply;

// "/<tenant>" followed by `rest`, with a tenant of one path segment.
bool tenantPath(const std::string& path, const std::string& rest) {
  // The 2 stands for the leading slash and at least one tenant character. In
  // "/common/oauth2/v2.0/token" the 18 characters of `rest` leave "common", while
  // "/a/b/oauth2/v2.0/token" leaves "a/b" and is refused.
  if (path.size() < rest.size() + 2 || path[0] != '/' || !path.ends_with(rest)) return false;
  std::string tenant = path.substr(1, path.size() - rest.size() - 1);
  return tenant.find('/') == std::string::npos;
}

Reply jsonReply(int status, const json& body) {
  return Reply{status, body.dump(), "application/json"};
}

Reply emptyReply(int status) { return Reply{status, "", "text/plain"}; }

// The value at a JSON pointer, or null when absent (or the body was no JSON).
json at(const json& body, const char* pointer) {
  try {
    return body.at(json::json_pointer(pointer));
  } catch (const json::exception&) {
    return nullptr;
  }
}

}  // namespace

struct FakeMicrosoft::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  // Guards values, scripts, requests, held and released. port needs no lock because it is set
  // before the server thread starts.
  mutable std::mutex mu;
  std::condition_variable cv;
  Values values;
  std::map<std::string, std::deque<Reply>> scripts;
  std::vector<Request> requests;
  // Counts the replies held so far and never goes down, so WaitHeld() keeps returning true after
  // the first.
  int held = 0;
  // Stays true once set: later replies marked `hold` go out at once.
  bool released = false;

  Reply answer(const Request& r, const Values& v);
  Reply identity(const Request& r, const Values& v);
  void serve(const httplib::Request& req, httplib::Response& res);
};

std::string FakeMicrosoft::DeviceCodePath(const std::string& tenant) {
  return "/" + tenant + "/oauth2/v2.0/devicecode";
}

std::string FakeMicrosoft::TokenPath(const std::string& tenant) {
  return "/" + tenant + "/oauth2/v2.0/token";
}

Reply FakeMicrosoft::TokenError(const std::string& code, int status) {
  return jsonReply(status, {{"error", code},
                            {"error_description", "AADSTS70016: " + code},
                            {"error_codes", {70016}},
                            {"trace_id", "00000000-0000-0000-0000-000000000000"}});
}

// The built-in answers never refuse this way, so this reply has to be queued with Script().
Reply FakeMicrosoft::XSTSRefusal(int64_t xerr, int status) {
  return jsonReply(status, {{"Identity", "0"},
                            {"XErr", xerr},
                            {"Message", ""},
                            {"Redirect", "https://start.ui.xboxlive.com/AddChildToFamily"}});
}

Reply FakeMicrosoft::ProfileNotFound() {
  return jsonReply(
      404, {{"path", ProfilePath},
            {"errorType", "NOT_FOUND"},
            {"error", "NOT_FOUND"},
            {"errorMessage", "The server has not found anything matching the request URI"},
            {"developerMessage", "The server has not found anything matching the request URI"}});
}

// The identity platform: device code, device-code grant and refresh grant.
Reply FakeMicrosoft::Impl::identity(const Request& r, const Values& v) {
  auto field = [&](const char* k) {
    auto it = r.form.find(k);
    return it == r.form.end() ? std::string() : it->second;
  };
  // The match is exact, so a content type with a charset added is refused. This and the client
  // check come before the path, so an unknown path gets 404 only when both pass.
  if (r.headers.count("content-type") == 0 ||
      r.headers.at("content-type") != "application/x-www-form-urlencoded") {
    return TokenError("invalid_request");
  }
  if (field("client_id") != v.clientID) return TokenError("invalid_client", 401);
  if (tenantPath(r.path, "/oauth2/v2.0/devicecode")) {
    if (field("scope") != "XboxLive.signin offline_access") return TokenError("invalid_scope");
    return jsonReply(200, {{"device_code", v.deviceCode},
                           {"user_code", v.userCode},
                           {"verification_uri", "https://www.microsoft.com/link"},
                           {"expires_in", v.expiresIn},
                           {"interval", v.interval},
                           {"message",
                            "To sign in, use a web browser to open the page "
                            "https://www.microsoft.com/link and enter the code " +
                                v.userCode + " to authenticate."}});
  }
  if (!tenantPath(r.path, "/oauth2/v2.0/token")) return emptyReply(404);
  std::string grant = field("grant_type");
  if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
    // The first poll with the right code succeeds; to keep a client waiting, queue
    // TokenError("authorization_pending") for the token path.
    if (field("device_code") != v.deviceCode) return TokenError("bad_verification_code");
    return jsonReply(200, {{"token_type", "Bearer"},
                           {"scope", "XboxLive.signin XboxLive.offline_access"},
                           {"expires_in", 3600},
                           {"access_token", v.msAccessToken},
                           {"refresh_token", v.msRefreshToken}});
  }
  if (grant == "refresh_token") {
    std::string rt = field("refresh_token");
    // The old token stays valid beside the rotated one, so a client may refresh with either.
    if (rt != v.msRefreshToken && rt != v.rotatedRefreshToken) return TokenError("invalid_grant");
    if (field("scope") != "XboxLive.signin offline_access") return TokenError("invalid_scope");
    json ok = {
        {"token_type", "Bearer"}, {"expires_in", 3600}, {"access_token", v.refreshedAccessToken}};
    if (!v.rotatedRefreshToken.empty()) ok["refresh_token"] = v.rotatedRefreshToken;
    return jsonReply(200, ok);
  }
  return TokenError("unsupported_grant_type");
}

// Called with mu held, so nothing here may take the lock again, as GetValues() would.
Reply FakeMicrosoft::Impl::answer(const Request& r, const Values& v) {
  if (r.path.find("/oauth2/") != std::string::npos) {
    if (r.method != "POST") return emptyReply(405);
    return identity(r, v);
  }
  // Bad JSON gives a discarded value instead of an exception; at() then returns null, and the
  // checks on the body fail into an error reply.
  const json body = json::parse(r.body, nullptr, false);
  if (r.path == UserAuthPath) {
    // The access tokens of both grants are accepted behind the "d=" prefix, so a first sign-in and
    // a refresh can both go on from here.
    const json ticket = at(body, "/Properties/RpsTicket");
    bool ok = at(body, "/Properties/AuthMethod") == "RPS" &&
              at(body, "/Properties/SiteName") == "user.auth.xboxlive.com" &&
              (ticket == "d=" + v.msAccessToken || ticket == "d=" + v.refreshedAccessToken) &&
              at(body, "/RelyingParty") == "http://auth.xboxlive.com" &&
              at(body, "/TokenType") == "JWT";
    if (!ok) return emptyReply(400);
    // The third brace level around "uhs" makes xui an array of one object,
    // {"xui":[{"uhs":"..."}]}; with two levels the JSON library would build a plain object.
    return jsonReply(200, {{"IssueInstant", "2026-01-01T00:00:00.0000000Z"},
                           {"NotAfter", "2026-01-15T00:00:00.0000000Z"},
                           {"Token", v.userToken},
                           {"DisplayClaims", {{"xui", {{{"uhs", v.userHash}}}}}}});
  }
  if (r.path == XSTSPath) {
    // UserTokens must be an array holding just the token from the user step; a bare string or a
    // second entry is refused.
    bool ok = at(body, "/Properties/SandboxId") == "RETAIL" &&
              at(body, "/Properties/UserTokens") == json::array({v.userToken}) &&
              at(body, "/RelyingParty") == "rp://api.minecraftservices.com/" &&
              at(body, "/TokenType") == "JWT";
    if (!ok) return emptyReply(401);
    return jsonReply(200, {{"IssueInstant", "2026-01-01T00:00:00.0000000Z"},
                           {"Token", v.xstsToken},
                           {"DisplayClaims", {{"xui", {{{"uhs", v.userHash}}}}}}});
  }
  if (r.path == LoginPath) {
    // With user hash "h" and XSTS token "t" the expected text is "XBL3.0 x=h;t".
    if (at(body, "/identityToken") != "XBL3.0 x=" + v.userHash + ";" + v.xstsToken) {
      return jsonReply(401, {{"path", LoginPath},
                             {"errorType", "UNAUTHORIZED"},
                             {"error", "UNAUTHORIZED"},
                             {"errorMessage", "Invalid identity token"}});
    }
    return jsonReply(200, {{"username", "00000000-0000-0000-0000-000000000000"},
                           {"roles", json::array()},
                           {"access_token", v.mcAccessToken},
                           {"token_type", "Bearer"},
                           {"expires_in", v.mcExpiresIn}});
  }
  if (r.path == ProfilePath) {
    // serve() has lowercased the header names, but the value must match exactly, "Bearer "
    // included.
    auto auth = r.headers.find("authorization");
    if (r.method != "GET" || auth == r.headers.end() ||
        auth->second != "Bearer " + v.mcAccessToken) {
      return jsonReply(401, {{"path", ProfilePath},
                             {"errorType", "UNAUTHORIZED"},
                             {"error", "UNAUTHORIZED"},
                             {"errorMessage", ""},
                             {"developerMessage", ""}});
    }
    return jsonReply(200, {{"id", v.profileID},
                           {"name", v.profileName},
                           {"skins", json::array()},
                           {"capes", json::array()}});
  }
  return emptyReply(404);
}

void FakeMicrosoft::Impl::serve(const httplib::Request& req, httplib::Response& res) {
  Request r;
  r.method = req.method;
  r.path = req.path;
  r.body = req.body;
  for (const auto& [name, value] : req.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Of a repeated header the first value is kept.
    r.headers.emplace(lower, value);
  }
  // cpp-httplib decodes a form-encoded body into the parameters.
  for (const auto& [name, value] : req.params) r.form.insert_or_assign(name, value);

  Reply reply;
  {
    std::unique_lock lock(mu);
    // Recorded before any answer or hold, so a test can see a request whose reply is still held
    // back.
    requests.push_back(r);
    // Scripted replies are used up one per request, oldest first; with the queue empty, or for a
    // path never scripted, the built-in answer applies.
    auto& queue = scripts[r.path];
    if (queue.empty()) {
      reply = answer(r, values);
    } else {
      reply = std::move(queue.front());
      queue.pop_front();
    }
    if (reply.hold) {
      ++held;
      cv.notify_all();
      // Waiting gives up mu, so other requests and the test's own calls go on meanwhile.
      // WaitHeld() sleeps on the same cv, so notify_one() could wake the wrong waiter.
      cv.wait(lock, [this] { return released; });
    }
  }
  res.status = reply.status;
  res.set_content(reply.body, reply.contentType.c_str());
}

FakeMicrosoft::FakeMicrosoft() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    impl_->serve(req, res);
  };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.set_tcp_nodelay(true);
  // Binding before the thread starts fixes the port, so URL() is ready as soon as the constructor
  // returns.
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // stop() is a no-op until the server runs; wait so the destructor can end it.
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeMicrosoft::~FakeMicrosoft() {
  // A handler still waiting on cv would keep the server thread from ending, and join() would block
  // forever.
  ReleaseHeld();
  impl_->server.stop();
  impl_->thread.join();
}

std::string FakeMicrosoft::URL() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

FakeMicrosoft::Values FakeMicrosoft::GetValues() const {
  std::lock_guard lock(impl_->mu);
  return impl_->values;
}

// Replaces the whole set, so to change one value start from GetValues(). Tokens handed out earlier
// are refused by the built-in answers if their value changed.
void FakeMicrosoft::SetValues(Values v) {
  std::lock_guard lock(impl_->mu);
  impl_->values = std::move(v);
}

// Appends to what is still queued. The path must equal the request's path, tenant included.
void FakeMicrosoft::Script(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mu);
  auto& queue = impl_->scripts[path];
  for (auto& r : replies) queue.push_back(std::move(r));
}

std::vector<FakeMicrosoft::Request> FakeMicrosoft::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::vector<FakeMicrosoft::Request> FakeMicrosoft::Requests(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Request> out;
  for (const auto& r : impl_->requests) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

bool FakeMicrosoft::WaitHeld(std::chrono::milliseconds wait) {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, wait, [this] { return impl_->held > 0; });
}

void FakeMicrosoft::ReleaseHeld() {
  {
    // Set under mu so that a handler between testing the flag and going to sleep cannot miss the
    // wake-up.
    std::lock_guard lock(impl_->mu);
    impl_->released = true;
  }
  impl_->cv.notify_all();
}

}  // namespace orvanta::testing
