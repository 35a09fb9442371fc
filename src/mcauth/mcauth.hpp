// Microsoft account sign-in: the OAuth 2.0 device authorization grant (or a
// renewal with a stored refresh token) against the Microsoft identity
// platform, then the token chain Xbox Live user authentication, XSTS
// authorisation, Minecraft services login and Minecraft profile.
//
// The player's password never passes through the launcher. Tokens live only
// in the returned records and never appear in an error text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/http.hpp"

namespace orvanta::mcauth {

// The public services. They are fixed: neither the player nor the site can
// change them.
inline constexpr std::string_view kIdentityHost = "login.microsoftonline.com";
inline constexpr std::string_view kUserAuthHost = "user.auth.xboxlive.com";
inline constexpr std::string_view kXSTSHost = "xsts.auth.xboxlive.com";
inline constexpr std::string_view kMinecraftHost = "api.minecraftservices.com";

// Base addresses of the four services and the clock that Poll waits on.
// The defaults are the public services and real time, and the program never
// changes them: only tests replace them, to talk to fake services on
// 127.0.0.1 and to record the waits instead of waiting.
struct Endpoints {
  std::string Identity = "https://" + std::string(kIdentityHost);
  std::string UserAuth = "https://" + std::string(kUserAuthHost);
  std::string XSTS = "https://" + std::string(kXSTSHost);
  std::string Minecraft = "https://" + std::string(kMinecraftHost);
  std::function<Clock::time_point()> Now = [] { return Clock::now(); };
  // Waits `d` or until the context ends; the context's error when it ended.
  std::function<Status(const Context&, Clock::duration)> Sleep =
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

// The sign-in configuration; read-only, no state kept between calls.
struct Client {
  // Client for every request. Empty: each operation uses its own client with a
  // 30-second limit per request.
  std::optional<http::Client> HTTP;
  std::string ClientID;  // Microsoft application id from the site, sent as is
  std::string Tenant;    // identity platform tenant; empty means "consumers"
  Endpoints Services;    // public services and real time; replaced by tests only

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
};

}  // namespace orvanta::mcauth
