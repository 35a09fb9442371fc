/*
 * Runs two httplib servers on one Impl: the site itself and a catcher on a second loopback
 * address, where redirects lead. A request enters handle, which takes the active fault, lets route
 * check the token and choose an Answer, and passes both to send; files and bodies that must break
 * midway go on through stream. Server workers and the public Site methods share the state guarded
 * by mu, and functions ending in Locked expect it held. The build and its path index are filled
 * before the threads start and only read afterwards, so they need no lock.
 */
#include "devsite/devsite.hpp"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/http.hpp"
#include "base/json.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "devsite/internal.hpp"
#include "manifest/manifest.hpp"

namespace orvanta::devsite {

namespace {

using Clock = std::chrono::steady_clock;

// Kept under the token's text in both token maps. The expiry is on the steady clock, so setting
// the system time does not shorten or lengthen a session.
struct Grant {
  // Index into build.config.accounts, not an account id.
  size_t account = 0;
  Clock::time_point expires;
  std::string refresh;  // the refresh token this access token came with
};

// None means no bearer token came; Invalid means one came but is unknown, revoked or expired. The
// two are kept apart because the server list is open to None and closed to Invalid.
enum class Auth { None, Valid, Invalid };

// An answer before faults are applied: a JSON body or a file.
struct Answer {
  int status = 200;
  std::string body;
  // Borrowed from the build or from extra. When it is set, send streams the file and ignores body.
  const Blob* file = nullptr;
  std::string location;  // for redirects
};

// Errors have the shape {"error":{"message":"..."}}; manifestAnswer adds further fields beside
// "error".
Answer envelope(int status, std::string_view message) {
  json::Json j = {{"error", {{"message", std::string(message)}}}};
  return Answer{.status = status, .body = json::Dump(j)};
}

Answer ok(const json::Json& j) { return Answer{.status = 200, .body = json::Dump(j)}; }

// "Bearer " is 7 characters, matched in any letter case. The size must exceed 7, so a header with
// no token after the scheme gives an empty string, which authLocked reads as None.
std::string bearer(const httplib::Request& req) {
  std::string h = req.get_header_value("Authorization");
  if (h.size() > 7 && text::EqualFoldAscii(h.substr(0, 7), "Bearer ")) return h.substr(7);
  return {};
}

// These paths need a valid token in route, and they are what a fault with an empty match applies
// to.
bool isFilePath(std::string_view path) {
  return path.starts_with("/files/") || path.starts_with("/runtimes/");
}

// The escaped URL path of a '/'-separated relative path.
std::string escapePath(std::string_view rel) {
  // Segments are escaped one by one so that the slashes stay separators: "a b/c" is escaped as "a
  // b" and "c", then joined with '/'. On the last segment slash is npos, and substr clamps the
  // huge count to the end of the string.
  std::string out;
  size_t start = 0;
  while (true) {
    size_t slash = rel.find('/', start);
    out += http::Escape(rel.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

// The answer grown past 9 MiB: a server list repeats its entries, any other
// object gets a long padding value. Built as text: a JSON tree of that size
// takes seconds.
std::string oversized(const std::string& body) {
  constexpr size_t kSize = size_t{9} << 20;
  constexpr std::string_view kList = "{\"servers\":[";
  // The last ']' closes the server list, even when entries contain arrays of their own. An empty
  // list has close equal to kList.size() and falls through to the padding below, since repeating
  // nothing would never reach the size.
  const size_t close = body.rfind(']');
  if (body.starts_with(kList) && close != std::string::npos && close > kList.size()) {
    const std::string entries = body.substr(kList.size(), close - kList.size());
    std::string out = std::string(kList) + entries;
    while (out.size() < kSize) out.append(",").append(entries);
    // The tail from close on is the original ending, so {"servers":[A]} becomes
    // {"servers":[A,A,...,A]} and still parses.
    return out + body.substr(close);
  }
  // The final brace is cut off and put back after the padding. A body of just "{}" has size 2 and
  // gets no comma, because there is no member before the padding.
  if (body.starts_with('{') && body.ends_with('}')) {
    return body.substr(0, body.size() - 1) + (body.size() > 2 ? "," : "") + "\"padding\":\"" +
           std::string(kSize, 'x') + "\"}";
  }
  // Trailing spaces leave a JSON value that is not an object parseable.
  return body + std::string(kSize, ' ');
}

// A folder of the site's own, removed when the site stops.
struct TempFolder {
  // Empty until the first Serve call, in which case there is nothing to remove. The error_code
  // overload keeps the destructor from throwing when a removal fails.
  std::filesystem::path path;
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

// Lives on the heap at a fixed address: the server handlers and both threads hold a raw pointer to
// it, and blobs points into build. Site joins the threads before it lets this go.
struct Site::Impl {
  Options options;
  Build build;
  // URL path ("/files/<id>/<rel>", "/runtimes/<file>") -> file.
  std::map<std::string, const Blob*> blobs;

  httplib::Server server;
  httplib::Server catcher;  // the other loopback listener redirects point to
  std::thread serverThread, catcherThread;
  int port = 0, catcherPort = 0;
  std::string catcherHost;

  // Guards everything declared below it except extraDir's removal, which happens after the threads
  // have ended. It is not recursive, so a function that locks it must not be called with it held.
  mutable std::mutex mu;
  // Signalled when stopping or released becomes true; stalled bodies wait on it.
  std::condition_variable wake;
  bool stopping = false;
  bool released = false;
  Fault fault;
  // Requests the current fault still has to spoil; it counts only when fault.times is above 0.
  int faultLeft = 0;
  int throttle = 0;
  std::map<std::string, Grant> access;        // access token -> grant
  std::map<std::string, Grant> refresh;       // refresh token -> grant
  std::map<std::string, int> preparedCycles;  // server id -> cycles done
  std::vector<Logged> logged;
  std::vector<Redirected> redirected;
  std::function<void(manifest::Manifest&)> editManifest;
  std::map<std::string, Blob> extra;  // URL path -> file served besides the build's
  // Only ever grows: revoking a token takes it out of the maps but not out of this list.
  std::vector<std::string> issued;
  TempFolder extraDir;

  // The pointer stays good for the life of the site, because build.servers does not change after
  // Start. Null for an unknown id.
  const ServerDef* findServer(std::string_view id) const {
    for (const auto& s : build.servers) {
      if (s.id == id) return &s;
    }
    return nullptr;
  }

  // Reads preparedCycles, so mu must be held. A server with no preparation cycles is ready from
  // the start; one missing from the map has done none.
  bool ready(const ServerDef& s) const {
    auto it = preparedCycles.find(s.id);
    return s.prepareCycles <= 0 || (it != preparedCycles.end() && it->second >= s.prepareCycles);
  }

  // mu held.
  std::pair<Auth, size_t> authLocked(const std::string& token) const {
    if (token.empty()) return {Auth::None, 0};
    auto it = access.find(token);
    // The moment of expiry already counts as expired, which lets ExpireAccessTokens work by
    // setting the expiry to now.
    if (it == access.end() || Clock::now() >= it->second.expires) return {Auth::Invalid, 0};
    return {Auth::Valid, it->second.account};
  }

  // Stores a new access and refresh token pair and returns the sign-in answer; mu held. Both
  // random strings are made before anything is stored, so a failure leaves no half-issued pair.
  // The account index must be valid, as it is not checked here.
  Result<json::Json> issueLocked(size_t account) {
    auto a = RandomHex(32);
    auto r = RandomHex(32);
    if (!a || !r) return Fail("devsite: no random source");
    auto now = Clock::now();
    // The access grant names its refresh token, which is how revokeLocked later finds it.
    access[*a] = Grant{.account = account,
                       .expires = now + std::chrono::seconds(build.config.accessTtlSeconds),
                       .refresh = *r};
    refresh[*r] = Grant{.account = account,
                        .expires = now + std::chrono::seconds(build.config.refreshTtlSeconds)};
    issued.push_back(*a);
    issued.push_back(*r);
    const Account& acc = build.config.accounts[account];
    return json::Json{
        {"accessToken", *a},
        {"refreshToken", *r},
        {"expiresIn", build.config.accessTtlSeconds},
        {"user", {{"id", acc.id}, {"login", acc.login}, {"email", acc.email}, {"role", acc.role}}}};
  }

  // mu held: drops a refresh token and every access token issued with it.
  void revokeLocked(const std::string& token) {
    // An unknown token changes nothing. Callers pass a string of their own, not a reference into
    // the maps, since it is still compared after the erase.
    refresh.erase(token);
    std::erase_if(access, [&](const auto& kv) { return kv.second.refresh == token; });
  }

  // Accepts the login by exact match or the email in any ASCII letter case. The first account that
  // matches decides: a wrong password ends the search, and the answer is then the same 401 as for
  // an unknown login.
  Answer login(const httplib::Request& req) {
    auto body = json::Parse(req.body);
    if (!body || !body->is_object()) return envelope(400, "Некорректный запрос");
    std::string login = body->value("login", ""), password = body->value("password", "");
    if (login.empty() || password.empty()) return envelope(400, "Укажите логин и пароль");
    const auto& accounts = build.config.accounts;
    for (size_t i = 0; i < accounts.size(); ++i) {
      const Account& a = accounts[i];
      if (login != a.login && !text::EqualFoldAscii(login, a.email)) continue;
      // Hashing comes before mu is taken, so a sign-in does not hold up other requests meanwhile.
      std::string hash = HashPassword(password, a.salt);
      if (hash.size() != a.passwordHash.size() || !random::EqualSecret(hash, a.passwordHash)) {
        break;
      }
      std::lock_guard lock(mu);
      auto tokens = issueLocked(i);
      if (!tokens) return envelope(500, "Внутренняя ошибка сервера");
      return ok(*tokens);
    }
    return envelope(401, "Неверный логин или пароль");
  }

  // Trades a refresh token for a new pair. Lookup, revocation and issue happen under one lock, so
  // of two requests with the same token only one can succeed.
  Answer renew(const httplib::Request& req) {
    auto body = json::Parse(req.body);
    std::string token = body && body->is_object() ? body->value("refreshToken", "") : "";
    std::lock_guard lock(mu);
    auto it = refresh.find(token);
    if (token.empty() || it == refresh.end() || Clock::now() >= it->second.expires) {
      return envelope(401, "Сессия истекла, войдите снова");
    }
    // Copied out first, because revoking erases the entry that it points to.
    size_t account = it->second.account;
    // Each refresh token is good once: renewal replaces it.
    revokeLocked(token);
    auto tokens = issueLocked(account);
    if (!tokens) return envelope(500, "Внутренняя ошибка сервера");
    return ok(*tokens);
  }

  // Answers 204 whatever the body holds, so signing out twice is not an error. It goes by the
  // refresh token in the body and needs no access token.
  Answer logout(const httplib::Request& req) {
    auto body = json::Parse(req.body);
    std::string token = body && body->is_object() ? body->value("refreshToken", "") : "";
    std::lock_guard lock(mu);
    revokeLocked(token);
    return Answer{.status = 204};
  }

  // Calls ready, so mu must be held. The loader version stays empty until the build is ready.
  json::Json serverJson(const ServerDef& s) const {
    // Live-looking figures that drift with time.
    int64_t t = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    // Offsets the figures per server id, 0 to 96, so servers do not all move in step. With t =
    // 3000, seed 5 and 20 places, playersOnline is (100 + 5) % 20 = 5 and latencyMs is 12 + 3005 %
    // 23 = 27. Players go up by one every 30 seconds and wrap below playersMax; latency stays
    // within 12 to 34. The max with 1 avoids a division by zero.
    int64_t seed = static_cast<int64_t>(std::hash<std::string>{}(s.id) % 97);
    json::Json status;
    if (s.online) {
      status = {{"state", "ONLINE"},
                {"playersOnline", (t / 30 + seed) % std::max<int64_t>(s.playersMax, 1)},
                {"playersMax", s.playersMax},
                {"version", s.minecraftVersion},
                {"motd", s.motd},
                {"latencyMs", 12 + (t + seed) % 23},
                {"error", ""}};
    } else {
      status = {{"state", "OFFLINE"},
                {"playersOnline", nullptr},
                {"playersMax", nullptr},
                {"version", ""},
                {"motd", ""},
                {"latencyMs", nullptr},
                {"error", "сервер не отвечает"}};
    }
    return {{"id", s.id},
            {"name", s.name},
            {"minecraftVersion", s.minecraftVersion},
            {"loader", s.loader},
            {"loaderVersion", ready(s) ? s.loaderVersion : ""},
            {"javaVersion", s.javaVersion},
            {"host", s.host},
            {"port", s.port},
            {"authMode", s.authMode},
            {"status", std::move(status)}};
  }

  // A caller without a token still gets the list. One with a dead token gets 401 instead, which
  // tells it that its session is over.
  Answer servers(Auth auth) {
    if (auth == Auth::Invalid) return envelope(401, "Сессия истекла, войдите снова");
    json::Json list = json::Json::array();
    std::lock_guard lock(mu);
    for (const auto& s : build.servers) list.push_back(serverJson(s));
    return ok({{"servers", std::move(list)}});
  }

  // The account index is meaningful only for a valid token; route has refused all others by now.
  // Only the fixed build is read, so no lock is taken.
  Answer session(const httplib::Request& req, size_t account) {
    auto body = json::Parse(req.body);
    std::string id = body && body->is_object() ? body->value("profileId", "") : "";
    const ServerDef* s = findServer(id);
    if (s == nullptr) return envelope(404, "Сервер не найден");
    const Account& a = build.config.accounts[account];
    return ok({{"profileId", s->id},
               {"authMode", s->authMode},
               {"gameName", a.gameName},
               {"serverHost", s->host},
               {"serverPort", s->port},
               {"autoConnect", false},
               {"offlineUuid", OfflineUUID(a.gameName)},
               {"notice", s->notice},
               {"javaVersion", s->javaVersion}});
  }

  // The preparation state of a build; mu held.
  json::Json prepareLocked(const ServerDef& s) const {
    int64_t total = static_cast<int64_t>(s.files.size());
    int64_t hashed = total;
    if (!ready(s)) {
      auto it = preparedCycles.find(s.id);
      int done = it == preparedCycles.end() ? 0 : it->second;
      // Progress in whole files, rounded down: with 10 files and 3 cycles it shows 0, 3, 6 and
      // then 10 once ready. The divisor is above 0 here, since a server without cycles is always
      // ready.
      hashed = total * done / s.prepareCycles;
    }
    return {{"ready", ready(s)}, {"hashed", hashed}, {"total", total}, {"error", ""}};
  }

  // The runtime goes along only to the platform it was built for.
  manifest::Manifest manifestOf(const ServerDef& s, const std::string& base, std::string_view os,
                                std::string_view arch) const {
    manifest::Manifest m{
        .id = s.id,
        .version = s.minecraftVersion + "-" + s.loader + "-" + s.loaderVersion,
        .minecraftVersion = s.minecraftVersion,
        .loader = s.loader,
        .loaderVersion = s.loaderVersion,
        .javaVersion = s.javaVersion,
        .mainClass = s.mainClass,
        .tweakClass = s.tweakClass,
        .assetIndex = s.assetIndex,
        .loggingPath = s.loggingPath,
        .serverHost = s.host,
        .serverPort = s.port,
        .autoConnect = false,
        .connectStyle = "none",
        .authMode = s.authMode,
        .memoryMB = s.memoryMB,
        .ready = true,
    };
    // File paths are escaped only in the URL; path keeps the relative name as it is.
    // ClasspathOrder is asked only about files on the classpath, and the others get 0.
    for (const Blob& b : s.files) {
      m.files.push_back(manifest::File{
          .path = b.rel,
          .size = b.size,
          .sha256 = b.sha256,
          .url = base + "/files/" + http::Escape(s.id) + "/" + escapePath(b.rel),
          .source = "orvanta",
          .classpath = OnClasspath(b.rel),
          .native = IsNative(b.rel),
          .order = OnClasspath(b.rel) ? ClasspathOrder(b.rel) : 0,
      });
    }
    // Both strings must match exactly; otherwise m.runtime stays unset and the rest of the
    // manifest is unaffected.
    if (s.runtime && s.runtime->os == os && s.runtime->arch == arch) {
      m.runtime = manifest::Runtime{
          .major = s.runtime->major,
          .os = s.runtime->os,
          .arch = s.runtime->arch,
          .path = s.runtime->file,
          .size = s.runtime->blob.size,
          .sha256 = s.runtime->blob.sha256,
          .url = base + "/runtimes/" + escapePath(s.runtime->file),
      };
    }
    return m;
  }

  // Throttling comes before the readiness check, so a 429 is given even for a build still
  // preparing. Only requests with a valid token and a known server get this far and use up the
  // count.
  Answer manifestAnswer(const httplib::Request& req, const ServerDef& s) {
    std::lock_guard lock(mu);
    if (throttle > 0) {
      --throttle;
      return Answer{.status = 429};
    }
    if (!ready(s)) {
      Answer a = envelope(409, "Сборка ещё готовится, попробуйте позже");
      // The envelope is parsed back to put the progress beside its "error" member, so a waiting
      // launcher gets both the message and the figures.
      auto j = json::Parse(a.body).value_or(json::Json::object());
      json::Json p = prepareLocked(s);
      j["hashed"] = p["hashed"];
      j["total"] = p["total"];
      a.body = json::Dump(j);
      return a;
    }
    // Addresses on the host the launcher called, so they pass its site policy.
    std::string host = req.get_header_value("Host");
    if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
    manifest::Manifest m =
        manifestOf(s, "http://" + host, req.get_param_value("os"), req.get_param_value("arch"));
    // The edit sees a manifest built afresh for this request, so changes do not pile up. It runs
    // with mu held and must not call Site methods that lock it.
    if (editManifest) editManifest(m);
    return Answer{.body = manifest::Dump(m)};
  }

  // Each POST completes one cycle and reports the state after it, so with 3 cycles the third
  // answer is the first with ready true. Further calls do not count past that.
  Answer prepare(const ServerDef& s) {
    std::lock_guard lock(mu);
    if (!ready(s)) ++preparedCycles[s.id];
    return ok(prepareLocked(s));
  }

  // Picks the answer by path and method. Sign-in, renewal and sign-out come before the token check
  // because they must work without an access token; launcher and file paths go through it before
  // anything is looked up.
  Answer route(const httplib::Request& req) {
    const std::string& path = req.path;
    const std::string& method = req.method;
    Auth auth;
    size_t account;
    {
      // Locked only for the token lookup: the handlers called below take mu themselves and would
      // deadlock if it were still held.
      std::lock_guard lock(mu);
      std::tie(auth, account) = authLocked(bearer(req));
    }
    auto post = [&](std::string_view p) { return path == p && method == "POST"; };
    if (post("/api/v1/auth/login")) return login(req);
    if (post("/api/v1/auth/refresh")) return renew(req);
    if (post("/api/v1/auth/logout")) return logout(req);
    if (path == "/api/v1/servers" && method == "GET") return servers(auth);

    bool launcher = path.starts_with("/api/v1/launcher/");
    if (launcher || isFilePath(path)) {
      if (auth == Auth::None) return envelope(401, "Требуется вход");
      if (auth == Auth::Invalid) return envelope(401, "Сессия истекла, войдите снова");
    }
    if (path == "/api/v1/launcher/auth-config" && method == "GET") {
      const SiteConfig& c = build.config;
      return ok({{"microsoftConfigured", c.microsoftConfigured},
                 {"clientId", c.microsoftClientId},
                 {"tenant", c.microsoftTenant}});
    }
    if (post("/api/v1/launcher/session")) return session(req, account);
    constexpr std::string_view manifestPrefix = "/api/v1/launcher/manifest/";
    if (path.starts_with(manifestPrefix)) {
      std::string rest = path.substr(manifestPrefix.size());
      bool isPrepare = rest.ends_with("/prepare");
      // "demo/prepare" becomes "demo", the same id that a plain manifest request carries.
      if (isPrepare) rest.resize(rest.size() - std::string_view("/prepare").size());
      const ServerDef* s = findServer(rest);
      if (s == nullptr) return envelope(404, "Сервер не найден");
      if (isPrepare && method == "POST") return prepare(*s);
      if (!isPrepare && method == "GET") return manifestAnswer(req, *s);
      return envelope(405, "Метод не поддерживается");
    }
    if (isFilePath(path) && method == "GET") {
      // The build's files win over one added by Serve at the same path. The index is fixed after
      // Start and read without a lock, while extra can grow at any time and needs one.
      auto it = blobs.find(path);
      if (it != blobs.end()) return Answer{.file = it->second};
      std::lock_guard lock(mu);
      auto more = extra.find(path);
      if (more == extra.end()) return envelope(404, "Файл не найден");
      return Answer{.file = &more->second};
    }
    return envelope(404, "Не найдено");
  }

  // The fault that applies to this request, counted; mu held.
  FaultKind takeFaultLocked(const std::string& path) {
    if (fault.kind == FaultKind::None) return FaultKind::None;
    bool applies =
        fault.match.empty() ? isFilePath(path) : path.find(fault.match) != std::string::npos;
    if (!applies) return FaultKind::None;
    FaultKind kind = fault.kind;
    if (fault.times > 0 && --faultLeft <= 0) fault = Fault{};
    return kind;
  }

  // Sends the body, misbehaving as `fault` asks.
  void send(const Answer& a, FaultKind fault, httplib::Response& res) {
    res.status = a.status;
    if (a.file == nullptr) {
      std::string body = a.body;
      // XOR with a nonzero value always alters the byte, and the length stays right.
      if (fault == FaultKind::WrongBytes && !body.empty()) body[body.size() / 2] ^= 0x5a;
      if (fault == FaultKind::ShortBody) body.resize(body.size() / 2);
      if (fault == FaultKind::Oversize) body = oversized(body);
      if (fault == FaultKind::Truncate || fault == FaultKind::Stall || fault == FaultKind::Silent) {
        // Handled below as a stream, like a file.
        auto shared = std::make_shared<std::string>(std::move(body));
        // httplib asks for the content after this function has returned, so the lambda shares
        // ownership of the body.
        stream(
            shared->size(),
            [shared](size_t off, char* out, size_t n) {
              std::copy_n(shared->data() + off, n, out);
              return true;
            },
            fault, "application/json", res);
        return;
      }
      if (!body.empty()) res.set_content(body, "application/json");
      return;
    }
    const Blob* b = a.file;
    // Shared for the same reason, and because std::function needs a copyable lambda, which one
    // holding an ifstream by value is not.
    auto in = std::make_shared<std::ifstream>(b->disk, std::ios::binary);
    if (!*in || b->size == 0) {
      if (!*in) res.status = 500;
      return;
    }
    size_t size = static_cast<size_t>(b->size);
    // Halving the size before streaming makes the announced length match what is sent. Truncate
    // instead announces the full size and breaks off.
    if (fault == FaultKind::ShortBody) {
      size /= 2;
      fault = FaultKind::None;
    }
    stream(
        size,
        [in](size_t off, char* out, size_t n) {
          // Each block is read at its own offset. A short read returns false, which ends the
          // response early.
          in->seekg(static_cast<std::streamoff>(off));
          in->read(out, static_cast<std::streamsize>(n));
          return static_cast<size_t>(in->gcount()) == n;
        },
        fault, "application/octet-stream", res);
  }

  // Sends size bytes through read in blocks, breaking off or altering them as the fault asks. For
  // 1000 bytes, Truncate and Stall set cut to 500, Silent to 0 and WrongBytes sets flip to 500; a
  // value equal to size means no cut or no altered byte. The announced length is always the full
  // size.
  void stream(size_t size, std::function<bool(size_t, char*, size_t)> read, FaultKind fault,
              const char* type, httplib::Response& res) {
    size_t cut = fault == FaultKind::Truncate || fault == FaultKind::Stall ? size / 2
                 : fault == FaultKind::Silent                              ? 0
                                                                           : size;
    size_t flip = fault == FaultKind::WrongBytes ? size / 2 : size;
    res.set_content_provider(size, type,
                             [this, size, cut, flip, fault, read = std::move(read)](
                                 size_t off, size_t len, httplib::DataSink& sink) mutable {
                               if (off >= cut && cut < size) {
                                 if (fault == FaultKind::Truncate)
                                   return false;  // drops the connection
                                 std::unique_lock lock(mu);
                                 // The wait gives up mu, so other requests carry on. Stopping must
                                 // end it as well, or the server thread could not be joined.
                                 wake.wait(lock, [&] { return stopping || released; });
                                 if (stopping) return false;
                                 // The lambda keeps its own cut, so once released this body runs
                                 // to its end without stalling again.
                                 cut = size;
                               }
                               // Limiting the block to cut - off makes the data stop exactly at
                               // the cut. With size 200000 and Truncate, the blocks are 65536 and
                               // 34464 bytes, and the next call starts at 100000 and drops the
                               // connection.
                               size_t n = std::min({len, size_t{64} << 10, cut - off});
                               std::string block(n, '\0');
                               if (!read(off, block.data(), n)) return false;
                               if (flip >= off && flip < off + n) block[flip - off] ^= 0x5a;
                               return sink.write(block.data(), block.size());
                             });
  }

  // The fault is taken before routing, so a request that ends in 401 uses one up too. The 500, the
  // 502 and the redirect are answered without calling route, so such a sign-in issues no tokens;
  // the other kinds spoil a real answer.
  void handle(const httplib::Request& req, httplib::Response& res) {
    FaultKind fault;
    {
      std::lock_guard lock(mu);
      fault = takeFaultLocked(req.path);
    }
    if (fault == FaultKind::Status500) {
      send(envelope(500, "Внутренняя ошибка сервера"), FaultKind::None, res);
      return;
    }
    if (fault == FaultKind::Html502) {
      res.status = 502;
      res.set_content(
          "<html><head><title>502 Bad Gateway</title></head><body><center>"
          "<h1>502 Bad Gateway</h1></center><hr><center>nginx</center></body></html>",
          "text/html");
      return;
    }
    if (fault == FaultKind::Redirect) {
      // target still has the query string, so the redirected request keeps it.
      res.set_redirect("http://" + catcherHost + ":" + std::to_string(catcherPort) + req.target);
      return;
    }
    send(route(req), fault, res);
  }

  void log(const httplib::Request& req, const httplib::Response& res) {
    // A streamed answer leaves res.body empty, so its announced length is logged, even for a body
    // that was cut off.
    int64_t bytes = static_cast<int64_t>(res.body.empty() ? res.content_length_ : res.body.size());
    Logged l{.method = req.method, .path = req.path, .status = res.status, .bytes = bytes};
    {
      std::lock_guard lock(mu);
      l.authorized = authLocked(bearer(req)).first == Auth::Valid;
      logged.push_back(l);
    }
    // Called after mu is released, so the callback may use Site methods that lock it.
    if (options.log) {
      options.log(l.method + " " + l.path + " " + std::to_string(l.status) + " " +
                  std::to_string(l.bytes));
    }
  }

  // Serves the same files without looking at the token, noting whether one came.
  void caught(const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu);
      redirected.push_back(
          Redirected{.path = req.path, .hadAuthorization = req.has_header("Authorization")});
    }
    auto it = blobs.find(req.path);
    if (it == blobs.end()) {
      send(envelope(404, "Файл не найден"), FaultKind::None, res);
      return;
    }
    send(Answer{.file = it->second}, FaultKind::None, res);
  }
};

Site::Site(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The order matters: the build is moved into its final place, then indexed, then the handlers are
// set and both ports bound, and only then do the threads start. A failure before that point
// returns with no thread to join.
Result<std::unique_ptr<Site>> Site::Start(const Options& options) {
  auto build = LoadBuild(options.build);
  if (!build) return Fail(build.error());
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->build = std::move(*build);
  // Iterates by reference, because the index keeps addresses of these very Blobs. Keys are
  // unescaped, as they are compared with req.path. Servers naming the same runtime file share one
  // entry.
  for (const auto& s : impl->build.servers) {
    for (const auto& b : s.files) impl->blobs["/files/" + s.id + "/" + b.rel] = &b;
    if (s.runtime) impl->blobs["/runtimes/" + s.runtime->file] = &s.runtime->blob;
  }

  Impl* p = impl.get();
  auto handler = [p](const httplib::Request& req, httplib::Response& res) { p->handle(req, res); };
  for (auto* srv : {&p->server}) {
    srv->Get(".*", handler);
    srv->Post(".*", handler);
    srv->Put(".*", handler);
    srv->Delete(".*", handler);
    // Only the site's own server is logged here; requests to the catcher are recorded by caught.
    srv->set_logger(
        [p](const httplib::Request& req, const httplib::Response& res) { p->log(req, res); });
  }
  // Idle connections close soon: a stopping site waits for them, and a game
  // started by the launcher may hold the launcher's end open.
  p->server.set_keep_alive_timeout(1);
  p->catcher.set_keep_alive_timeout(1);
  p->catcher.Get(".*",
                 [p](const httplib::Request& req, httplib::Response& res) { p->caught(req, res); });

  // Port 0 lets the system choose. A failed bind leaves port at 0 or below, which the check after
  // it turns into an error.
  if (options.port == 0) {
    p->port = p->server.bind_to_any_port("127.0.0.1");
  } else if (p->server.bind_to_port("127.0.0.1", options.port)) {
    p->port = options.port;
  }
  if (p->port <= 0) {
    return Fail("devsite: cannot listen on 127.0.0.1:" + std::to_string(options.port));
  }
  // Another loopback address, so a redirect leaves the site's host; a
  // system without it gets another port on the same address.
  p->catcherHost = "127.0.0.2";
  p->catcherPort = p->catcher.bind_to_any_port(p->catcherHost);
  if (p->catcherPort <= 0) {
    p->catcherHost = "127.0.0.1";
    p->catcherPort = p->catcher.bind_to_any_port(p->catcherHost);
  }
  if (p->catcherPort <= 0) return Fail("devsite: cannot open the redirect listener");
  p->serverThread = std::thread([p] { p->server.listen_after_bind(); });
  p->catcherThread = std::thread([p] { p->catcher.listen_after_bind(); });
  // Waits until both servers accept requests, so the caller can use or destroy the site as soon as
  // this returns.
  while (!p->server.is_running() || !p->catcher.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::unique_ptr<Site>(new Site(std::move(impl)));
}

// Stalled bodies are woken before the servers stop and the threads are joined; otherwise a worker
// still waiting would block the join. The temporary folder goes last, with Impl.
Site::~Site() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->server.stop();
  impl_->catcher.stop();
  if (impl_->serverThread.joinable()) impl_->serverThread.join();
  if (impl_->catcherThread.joinable()) impl_->catcherThread.join();
}

std::string Site::Url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

int Site::Port() const { return impl_->port; }

// Clearing released makes a new stall hold even after an earlier ReleaseStall. Setting another
// fault does not wake a body that is already stalled.
void Site::SetFault(Fault fault) {
  std::lock_guard lock(impl_->mu);
  impl_->fault = fault;
  impl_->faultLeft = fault.times;
  impl_->released = false;
}

// Replaces the remaining count rather than adding to it; 0 turns throttling off.
void Site::Throttle(int count) {
  std::lock_guard lock(impl_->mu);
  impl_->throttle = count;
}

void Site::ReleaseStall() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->released = true;
  }
  impl_->wake.notify_all();
}

// Refresh tokens are left alone, so a client can still renew its session.
void Site::ExpireAccessTokens() {
  std::lock_guard lock(impl_->mu);
  for (auto& [token, grant] : impl_->access) grant.expires = Clock::now();
}

void Site::ResetPreparation() {
  std::lock_guard lock(impl_->mu);
  // A server missing from the map counts as having done no cycles.
  impl_->preparedCycles.clear();
}

void Site::EditManifests(std::function<void(manifest::Manifest&)> edit) {
  std::lock_guard lock(impl_->mu);
  impl_->editManifest = std::move(edit);
}

// Writes the content to the site's temporary folder, made on the first call, and then enters it in
// extra. All of it happens under mu, so a request never finds an entry whose file is not yet
// written.
void Site::Serve(const std::string& path, std::string content) {
  std::lock_guard lock(impl_->mu);
  Impl& p = *impl_;
  if (p.extraDir.path.empty()) {
    auto name = RandomHex(8);
    p.extraDir.path = std::filesystem::temp_directory_path() / ("devsite-" + name.value_or("x"));
    std::filesystem::create_directories(p.extraDir.path);
  }
  // The name on disk is random, so the URL path does not have to be a valid file name. The hash
  // stays empty because manifests list only the build's own files.
  Blob b{.rel = path,
         .disk = p.extraDir.path / RandomHex(8).value_or(std::to_string(p.extra.size())),
         .size = static_cast<int64_t>(content.size()),
         .sha256 = {}};
  // The temporary stream is closed, and so flushed, at the end of this statement, before the entry
  // is added.
  std::ofstream(b.disk, std::ios::binary | std::ios::trunc) << content;
  p.extra[path] = std::move(b);
}

std::vector<std::string> Site::IssuedTokens() const {
  std::lock_guard lock(impl_->mu);
  return impl_->issued;
}

// Returns a copy made under the lock, so the caller can read it while requests go on.
std::vector<Logged> Site::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->logged;
}

std::vector<Redirected> Site::RedirectedRequests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->redirected;
}

// Both lists are emptied under one lock; issued tokens are kept.
void Site::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->logged.clear();
  impl_->redirected.clear();
}

}  // namespace orvanta::devsite
