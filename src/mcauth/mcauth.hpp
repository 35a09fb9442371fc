// Microsoft account sign-in: the OAuth 2.0 device authorization grant (or a
// renewal with a stored refresh token) against the Microsoft identity
// platform, then the token chain Xbox Live user authentication, XSTS
// authorisation, Minecraft services login and Minecraft profile.
//
// The player's password never passes through the launcher. Tokens live only
// in the returned records and never appear in an error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/http.hpp"
#include "base/json.hpp"

namespace orvanta::mcauth {

// The public services. They are fixed: neither the player nor the site can
// change them.
inline constexpr std::string_view IdentityHost = "login.microsoftonline.com";
inline constexpr std::string_view UserAuthHost = "user.auth.xboxlive.com";
inline constexpr std::string_view XSTSHost = "xsts.auth.xboxlive.com";
inline constexpr std::string_view MinecraftHost = "api.minecraftservices.com";
// Relying parties named in the Xbox Live requests, and the SiteName of the
// user authentication (the user-authentication host itself).
inline constexpr std::string_view XboxLiveRelyingParty = "http://auth.xboxlive.com";
inline constexpr std::string_view MinecraftRelyingParty = "rp://api.minecraftservices.com/";
inline constexpr std::string_view SiteName = UserAuthHost;

// Tenant used when the site names none.
inline constexpr std::string_view DefaultTenant = "consumers";
// Scope asked for by the device-code and refresh grants.
inline constexpr std::string_view Scope = "XboxLive.signin offline_access";
// Per-request time-out when Client::HTTP is empty.
inline constexpr std::chrono::seconds RequestTimeout{30};
// Most bytes read from an answer; an error body of the profile is cut shorter.
inline constexpr int64_t MaxAnswer = 1 << 20;
inline constexpr int64_t MaxProfileError = 4096;

// Base addresses of the four services and the clock that Poll waits on.
// The defaults are the public services and real time, and the program never
// changes them: only tests replace them, to talk to fake services on
// 127.0.0.1 and to record the waits instead of waiting.
struct Endpoints {
  std::string identity = "https://" + std::string(IdentityHost);
  std::string userAuth = "https://" + std::string(UserAuthHost);
  std::string xsts = "https://" + std::string(XSTSHost);
  std::string minecraft = "https://" + std::string(MinecraftHost);
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // Waits `d` or until the context ends; the context's error when it ended.
  std::function<Status(const Context&, Clock::duration)> sleep =
      [](const Context& ctx, Clock::duration d) { return orvanta::Sleep(ctx, d); };
};

// The device-code grant, as the identity platform answers it.
struct DeviceCode {
  std::string DeviceCode;       // "device_code", sent back by Poll
  std::string UserCode;         // "user_code", typed by the player
  std::string VerificationURI;  // "verification_uri", the sign-in page
  std::string Message;          // "message", ready-made instruction for the player
  int64_t ExpiresIn = 0;        // "expires_in", seconds
  int64_t Interval = 0;         // "interval", seconds
};

// A completed sign-in.
struct Account {
  std::string AccessToken;   // Minecraft services token, the game's session token
  int64_t ExpiresIn = 0;     // its lifetime in seconds
  std::string RefreshToken;  // Microsoft refresh token to keep for next time
  std::string Name;          // Minecraft profile name
  std::string UUID;          // profile id, in the dashed 8-4-4-4-12 form when it had 32 characters
  std::string UserHash;      // Xbox user hash ("uhs"), the game's Xbox user id
};

// Decodes an answer body (already parsed JSON) into the caller's record.
using AnswerDecoder = std::function<Status(const json::Json&)>;
using Form = std::vector<std::pair<std::string, std::string>>;

// The sign-in configuration; read-only, no state kept between calls.
struct Client {
  // Client for every request. Empty: each operation uses its own client with a
  // 30-second limit per request.
  std::optional<http::Client> HTTP;
  std::string ClientID;  // Microsoft application id from the site, sent as is
  std::string Tenant;    // identity platform tenant; empty means "consumers"
  Endpoints endpoints;   // public services and real time; replaced by tests only

  // Asks for a device code. An error status with a JSON body is not an error
  // here: it gives a DeviceCode with the fields the body had.
  Result<DeviceCode> StartDevice(const Context& ctx) const;

  // Polls the token endpoint until the player has signed in, then runs the
  // token chain. `interval` and `lifetime` are the grant's Interval and
  // ExpiresIn, in seconds: below 2 waits 5 s, 0 or less lives 15 minutes.
  Result<Account> Poll(const Context& ctx, const std::string& deviceCode, int64_t interval,
                       int64_t lifetime) const;

  // Renews a sign-in with a stored Microsoft refresh token.
  Result<Account> Refresh(const Context& ctx, const std::string& refreshToken) const;

  // The steps the operations above are made of.

  // The token chain from a Microsoft access token to a Minecraft account;
  // `refreshToken` is carried into the result.
  Result<Account> exchange(const Context& ctx, const std::string& msAccessToken,
                           const std::string& refreshToken) const;
  // Tenant, or "consumers" when it is empty.
  std::string tenant() const;
  // POSTs the fields form-encoded (sorted by name) and decodes the answer.
  Status postForm(const Context& ctx, const std::string& url, Form fields,
                  const AnswerDecoder& answer) const;
  // POSTs the value as JSON (keys sorted by name) and decodes the answer.
  Status postJSON(const Context& ctx, const std::string& url, const nlohmann::json& value,
                  const AnswerDecoder& answer) const;
  // Sends the request, reads at most 1 MiB of the answer and decodes it. An
  // error status fails with "HTTP <status>" only when its body is not JSON;
  // otherwise the caller judges the decoded fields.
  Status doRequest(const Context& ctx, http::Request request, const AnswerDecoder& answer) const;
};

// The 8-4-4-4-12 form of a 32-character id; any other id unchanged.
std::string DashedUUID(std::string_view id);

}  // namespace orvanta::mcauth
