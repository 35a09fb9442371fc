// The community site's HTTP API: sign-in, renewal, sign-out, the server list
// and the launcher endpoints (Microsoft sign-in configuration, game session,
// build manifest and build preparation).
//
// Every request goes through one envelope: JSON bodies, an "Accept" header,
// a bearer token only when the client has one, at most 8 MiB of answer, and
// for an error status the site's own message (or "HTTP <status>") as an API
// error (Errc::Api, Error::HttpStatus()).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "manifest/manifest.hpp"

namespace orvanta::client {

// Overall time-out of one site request.
inline constexpr std::chrono::seconds kRequestTimeout{40};
// The most of an answer's body that is read; a longer body fails to decode.
inline constexpr int64_t kMaxBody = int64_t{8} << 20;

// Records received from the site. Unknown keys are ignored and missing keys
// leave a field empty; "integer or null" fields keep null/absent apart from 0.

struct User {
  int64_t ID = 0;     // "id"
  std::string Login;  // "login"
  std::string Email;  // "email"
  std::string Role;   // "role"
};

struct Tokens {
  std::string AccessToken;   // "accessToken"
  std::string RefreshToken;  // "refreshToken"
  int64_t ExpiresIn = 0;     // "expiresIn"
  client::User User;         // "user"
};

// Live status of a server.
struct Status {
  std::string State;                     // "state"
  std::optional<int64_t> PlayersOnline;  // "playersOnline"
  std::optional<int64_t> PlayersMax;     // "playersMax"
  std::string Version;                   // "version"
  std::string MOTD;                      // "motd"
  std::optional<int64_t> LatencyMS;      // "latencyMs"
  std::string Error;                     // "error"
};

// One entry of the server list.
struct Server {
  std::string ID;                // "id": the profile id
  std::string Name;              // "name"
  std::string MinecraftVersion;  // "minecraftVersion"
  std::string Loader;            // "loader"
  std::string LoaderVersion;     // "loaderVersion"
  std::string JavaVersion;       // "javaVersion"
  std::string Host;              // "host"
  int64_t Port = 0;              // "port"
  std::string AuthMode;          // "authMode"
  client::Status Status;         // "status"
};

// Microsoft sign-in configuration.
struct AuthConfig {
  bool MicrosoftConfigured = false;  // "microsoftConfigured"
  std::string ClientID;              // "clientId"
  std::string Tenant;                // "tenant"
};

// A game session grant.
struct Session {
  std::string ProfileID;     // "profileId"
  std::string AuthMode;      // "authMode"
  std::string GameName;      // "gameName"
  std::string ServerHost;    // "serverHost"
  int64_t ServerPort = 0;    // "serverPort"
  bool AutoConnect = false;  // "autoConnect"
  std::string OfflineUUID;   // "offlineUuid"
  std::string Notice;        // "notice"
  std::string JavaVersion;   // "javaVersion"
};

// The state of the site's preparation of a build.
struct Prepare {
  bool Ready = false;  // "ready"
  int64_t Hashed = 0;  // "hashed"
  int64_t Total = 0;   // "total"
  std::string Error;   // "error": the site's reason when preparation failed
};

// What Client::Manifest gives back: the status decides what the caller does
// (409: still preparing, 429: too many requests).
struct ManifestReply {
  int HTTPStatus = 0;                   // 0 when no answer arrived
  client::Prepare Prepare;              // decoded leniently from an error body (status >= 400)
  Result<manifest::Manifest> Manifest;  // the manifest, or the error
};

// One value per operation; copies share the transport and its connections.
// Build it as Client{.Base = site} (Base without a trailing "/"); tests may
// replace HTTP with a client of a shorter time-out.
struct Client {
  std::string Base;
  std::string Token;  // sent as a bearer token when non-empty
  http::Client HTTP{http::Options{.timeout = kRequestTimeout}};

  // A copy carrying `token`, sharing Base and HTTP.
  Client WithToken(std::string token) const;

  // POST /api/v1/auth/login {"login","password"}
  Result<client::Tokens> Login(const Context& ctx, std::string_view login,
                               std::string_view password) const;
  // POST /api/v1/auth/refresh {"refreshToken"}
  Result<client::Tokens> Refresh(const Context& ctx, std::string_view refreshToken) const;
  // POST /api/v1/auth/logout {"refreshToken"}; the answer's body is not read.
  orvanta::Status Logout(const Context& ctx, std::string_view refreshToken) const;
  // GET /api/v1/servers: the "servers" list of the answer; nullopt when the
  // answer holds no list (no body, no "servers" key, or null there).
  Result<std::optional<std::vector<client::Server>>> Servers(const Context& ctx) const;

  // GET /api/v1/launcher/auth-config
  Result<client::AuthConfig> AuthConfig(const Context& ctx) const;
  // POST /api/v1/launcher/session {"profileId"}
  Result<client::Session> GameSession(const Context& ctx, std::string_view profileId) const;
  // GET /api/v1/launcher/manifest/<profileId>?os=<os>&arch=<arch>
  // (here and in Prepare the id and the words are percent-escaped where needed)
  ManifestReply Manifest(const Context& ctx, std::string_view profileId, std::string_view os,
                         std::string_view arch) const;
  // POST /api/v1/launcher/manifest/<profileId>/prepare?os=<os>&arch=<arch> {}
  Result<client::Prepare> Prepare(const Context& ctx, std::string_view profileId,
                                  std::string_view os, std::string_view arch) const;
};

// Record decoding (strict for success bodies, lenient for error bodies).
Result<User> UserFromJson(const json::Json& value, json::Mode mode);
Result<Tokens> TokensFromJson(const json::Json& value, json::Mode mode);
Result<Status> StatusFromJson(const json::Json& value, json::Mode mode);
Result<Server> ServerFromJson(const json::Json& value, json::Mode mode);
Result<AuthConfig> AuthConfigFromJson(const json::Json& value, json::Mode mode);
Result<Session> SessionFromJson(const json::Json& value, json::Mode mode);
Result<Prepare> PrepareFromJson(const json::Json& value, json::Mode mode);

// Every key of a server entry in a fixed order, whatever the site left out;
// an absent "integer or null" field is written as null.
json::Json ToJson(const Status& s);
json::Json ToJson(const Server& s);

}  // namespace orvanta::client
