// devsite: a local community site for the demo and the end-to-end tests.
//
// A real HTTP server on 127.0.0.1 that answers the launcher the way the
// community site does: accounts with sign-in, renewal and sign-out, a server
// list with live-looking status, the launcher endpoints (Microsoft sign-in
// configuration, game sessions, build manifests with a preparation phase)
// and the build files, served only to a valid access token.
//
// Everything it serves comes from a build folder:
//   <build>/devsite.json                 accounts, token lifetimes, Microsoft sign-in
//   <build>/servers/<id>/server.json     one server: name, versions, mode, status
//   <build>/servers/<id>/files/...       that server's build, hashed at start
//   <build>/runtimes/<name>.zip          Java runtime archives named by server.json
// GenerateDemo writes a complete demo build folder (the runtime's bin/java
// is the fake java program), so the demo needs no data of its own.
//
// Faults can be switched on while it runs, for tests that need a site that
// misbehaves: truncated, short or wrong bodies, 500s, an HTML 502, a stalled
// body, a redirect to another loopback listener, an oversized server list,
// 429s on the manifest, and manifests edited on the way out.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "manifest/manifest.hpp"

namespace orvanta::devsite {

// What GenerateDemo puts into a build folder.
struct DemoOptions {
  std::filesystem::path fakeJava;  // the program packed as the runtime's bin/java
  std::string login = "demo";
  std::string password = "demo";
  int prepareCycles = 3;  // preparation answers before the "preparing" build is ready
  // Microsoft application id handed out by the sign-in configuration.
  std::string microsoftClientId = "orvanta-devsite";
  // How long the demo game runs before it quits by itself; 0: until killed.
  int gameLifetimeMs = 0;
  // The platform whose runtime and natives the build offers ("linux",
  // "windows"); empty: the one devsite was built for.
  std::string platform;
};

// Writes the demo build folder (servers "demo", "preparing", "microsoft",
// "offline"; one Java 17 runtime), replacing any earlier demo content there.
Status GenerateDemo(const std::filesystem::path& build, const DemoOptions& options);

// The fake java program this tool was built with.
std::filesystem::path DefaultFakeJava();

enum class FaultKind {
  None,
  Truncate,    // half the body, then the connection is dropped
  WrongBytes,  // the full length with altered bytes
  Status500,   // 500 with the site's error envelope
  Stall,       // half the body, then nothing until ReleaseStall or Stop
  Silent,      // the headers, then nothing until ReleaseStall or Stop
  Redirect,    // 302 to the same path on the other loopback listener
  ShortBody,   // a clean answer of half the body (its length says so)
  Html502,     // 502 with an HTML page, as a proxy in front of the site answers
  Oversize,    // a JSON answer grown past 9 MiB (the server list repeated)
};

struct Fault {
  FaultKind kind = FaultKind::None;
  std::string match;  // applies to request paths containing this; empty: every file
  int times = 0;      // how many requests misbehave; 0: until cleared
};

// One served request, as logged.
struct Logged {
  std::string method;
  std::string path;  // without the query
  int status = 0;
  int64_t bytes = 0;        // body bytes of the answer
  bool authorized = false;  // carried a valid access token
};

// A request that reached the redirect listener.
struct Redirected {
  std::string path;
  bool hadAuthorization = false;
};

struct Options {
  std::filesystem::path build;  // the build folder
  int port = 0;                 // 0: an ephemeral port
  // Receives one line per request: "METHOD PATH STATUS BYTES". May be empty.
  std::function<void(const std::string&)> log;
};

class Site {
 public:
  // Reads the build folder, hashes every build and starts listening.
  static Result<std::unique_ptr<Site>> Start(const Options& options);
  ~Site();
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  // "http://127.0.0.1:PORT".
  std::string Url() const;
  int Port() const;

  // Replaces the active fault (FaultKind::None clears it).
  void SetFault(Fault fault);
  // Answers the next `count` manifest requests with 429.
  void Throttle(int count);
  // Lets a stalled body go on.
  void ReleaseStall();
  // Makes every access token issued so far expire now.
  void ExpireAccessTokens();
  // Starts the preparation of every build that has preparation cycles again.
  void ResetPreparation();
  // Changes every manifest before it is sent (empty: sent as built).
  void EditManifests(std::function<void(manifest::Manifest&)> edit);
  // Serves `content` at the URL path (under "/files/" or "/runtimes/", to a
  // valid access token), next to the build's own files.
  void Serve(const std::string& path, std::string content);
  // Every access and refresh token issued so far, revoked ones included.
  std::vector<std::string> IssuedTokens() const;

  // Every request so far, in the order they were answered.
  std::vector<Logged> Requests() const;
  // Requests that followed a redirect to the other listener.
  std::vector<Redirected> RedirectedRequests() const;
  void ClearRequests();

  struct Impl;

 private:
  explicit Site(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvanta::devsite
