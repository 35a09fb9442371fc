// A stand-in for the Microsoft sign-in services, for tests: one real HTTP
// server on 127.0.0.1 (ephemeral port) that plays the identity platform
// (device code and token endpoints), Xbox Live user authentication, XSTS
// and the Minecraft services login and profile.
//
// Left alone it behaves like the real services for a player who signs in at
// once: every request that carries the right values gets its token, and
// every wrong value is refused the way the services refuse it. Tests script
// other answers per path and read back every request that was made.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvanta::testing {

class FakeMicrosoft {
 public:
  // One answer of a scripted sequence.
  struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    // Hold the request open until the fake is destroyed or ReleaseHeld() is
    // called, then answer nothing useful (the client has given up by then).
    bool hold = false;
  };

  // One request as received.
  struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::map<std::string, std::string> form;  // fields of a form-encoded body
  };

  // Paths of the services (the tenant is part of the identity paths).
  static std::string DeviceCodePath(const std::string& tenant = "consumers");
  static std::string TokenPath(const std::string& tenant = "consumers");
  static constexpr const char* UserAuthPath = "/user/authenticate";
  static constexpr const char* XSTSPath = "/xsts/authorize";
  static constexpr const char* LoginPath = "/authentication/login_with_xbox";
  static constexpr const char* ProfilePath = "/minecraft/profile";

  // Answers of the identity platform and XSTS in their own shapes.
  static Reply TokenError(const std::string& code, int status = 400);
  static Reply XSTSRefusal(int64_t xerr, int status = 401);
  static Reply ProfileNotFound();

  // What the fake hands out and expects.
  struct Values {
    std::string clientID = "client-id";  // compared exactly: an untrimmed id must arrive untrimmed
    std::string deviceCode = "device-code-1";
    std::string userCode = "ABCD-EFGH";
    int64_t expiresIn = 900;
    int64_t interval = 5;
    std::string msAccessToken = "ms-access-token-1";
    std::string msRefreshToken = "ms-refresh-token-1";
    // Access token handed out by a refresh grant, and the refresh token it
    // sends along (empty: the answer has no "refresh_token").
    std::string refreshedAccessToken = "ms-access-token-2";
    std::string rotatedRefreshToken = "ms-refresh-token-2";
    std::string userToken = "xbl-user-token-1";
    std::string userHash = "1234567890123456";
    std::string xstsToken = "xsts-token-1";
    std::string mcAccessToken = "mc-access-token-1";
    int64_t mcExpiresIn = 86400;
    std::string profileID = "0123456789abcdef0123456789ABCDEF";
    std::string profileName = "Steve";
  };

  FakeMicrosoft();
  ~FakeMicrosoft();
  FakeMicrosoft(const FakeMicrosoft&) = delete;
  FakeMicrosoft& operator=(const FakeMicrosoft&) = delete;

  // "http://127.0.0.1:<port>", the base address of every service.
  std::string URL() const;

  Values GetValues() const;
  void SetValues(Values v);

  // Queues answers for `path`; each request to it takes the next one, and
  // when none is left the service answers on its own again.
  void Script(const std::string& path, std::vector<Reply> replies);

  // Every request so far, in arrival order; or only those to `path`.
  std::vector<Request> Requests() const;
  std::vector<Request> Requests(const std::string& path) const;

  // Blocks until a request is being held (see Reply::hold); false after `wait`.
  bool WaitHeld(std::chrono::milliseconds wait = std::chrono::seconds(10));
  void ReleaseHeld();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvanta::testing
