// The request envelope and the steps of the token chain, open to tests.
// Each step is one request to one service and fails on its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "mcauth/mcauth.hpp"

namespace orvanta::mcauth {

// Relying parties named in the Xbox Live requests, and the SiteName of the
// user authentication (the user-authentication host itself).
inline constexpr std::string_view kXboxLiveRelyingParty = "http://auth.xboxlive.com";
inline constexpr std::string_view kMinecraftRelyingParty = "rp://api.minecraftservices.com/";
inline constexpr std::string_view kSiteName = kUserAuthHost;
// Tenant used when the site names none.
inline constexpr std::string_view kDefaultTenant = "consumers";
// Scope asked for by the device-code and refresh grants.
inline constexpr std::string_view kScope = "XboxLive.signin offline_access";
// Per-request time-out when Client::HTTP is empty.
inline constexpr std::chrono::seconds kRequestTimeout{30};
// Most bytes read from an answer; an error body of the profile is cut shorter.
inline constexpr int64_t kMaxAnswer = 1 << 20;
inline constexpr int64_t kMaxProfileError = 4096;

// Decodes an answer body (already parsed JSON) into the caller's record.
using AnswerDecoder = std::function<Status(const json::Json&)>;
using Form = std::vector<std::pair<std::string, std::string>>;

// Tenant, or "consumers" when it is empty.
std::string tenant(const Client& c);
// POSTs the fields form-encoded (sorted by name) and decodes the answer.
Status postForm(const Context& ctx, const Client& c, const std::string& url, Form fields,
                const AnswerDecoder& answer);
// POSTs the value as JSON (keys sorted by name) and decodes the answer.
Status postJSON(const Context& ctx, const Client& c, const std::string& url,
                const nlohmann::json& value, const AnswerDecoder& answer);
// Sends the request, reads at most 1 MiB of the answer and decodes it. An
// error status fails with "HTTP <status>" only when its body is not JSON;
// otherwise the caller judges the decoded fields.
Status doRequest(const Context& ctx, const Client& c, http::Request request,
                 const AnswerDecoder& answer);

// The services' answers as the chain reads them: unknown keys ignored, a key
// of the wrong type an error, null as no answer at all.
struct TokenAnswer {
  std::string AccessToken;
  std::string RefreshToken;
  std::string Error;
};
struct XboxAnswer {
  std::string Token;
  std::vector<std::string> UserHashes;  // "uhs" of each "DisplayClaims"."xui" entry
  int64_t XErr = 0;
};
struct LoginAnswer {
  std::string AccessToken;
  int64_t ExpiresIn = 0;
};
Status decodeAnswer(const json::Json& j, TokenAnswer& out);
Status decodeAnswer(const json::Json& j, DeviceCode& out);
Status decodeAnswer(const json::Json& j, XboxAnswer& out);
Status decodeAnswer(const json::Json& j, LoginAnswer& out);

// The error the player sees for the identity platform's error code: every
// secret replaced by "***", at most kMaxProfileError bytes of the code.
Error platformError(std::string code, std::initializer_list<std::string_view> secrets);

// The steps of the chain. Each uses `c.HTTP` when set, else a client of its own.

// Xbox Live user authentication with a Microsoft access token.
struct XboxUser {
  std::string Token;
  std::string UserHash;  // "uhs" of the first "DisplayClaims"."xui" entry
};
Result<XboxUser> xboxLive(const Context& ctx, const Client& c, const std::string& msAccessToken);

// XSTS authorisation of an Xbox Live user token for the Minecraft services.
Result<std::string> xsts(const Context& ctx, const Client& c, const std::string& userToken);

// Minecraft services login; the answer's token and lifetime as they came.
struct MinecraftLogin {
  std::string AccessToken;
  int64_t ExpiresIn = 0;
};
Result<MinecraftLogin> minecraftLogin(const Context& ctx, const Client& c,
                                      const std::string& userHash, const std::string& xstsToken);

// The Minecraft profile of a Minecraft access token, its id dashed.
struct Profile {
  std::string UUID;
  std::string Name;
};
Result<Profile> profile(const Context& ctx, const Client& c, const std::string& minecraftToken);

// The profile in a 200 answer.
Result<Profile> decodeProfile(const json::Json& j);
// The body of a profile error as the player sees it: the token replaced by
// "***", cut to kMaxProfileError bytes and trimmed.
std::string profileErrorBody(std::string body, std::string_view token);

// The four steps in order, from a Microsoft access token to a Minecraft
// account; `refreshToken` is carried into the result.
Result<Account> exchange(const Context& ctx, const Client& c, const std::string& msAccessToken,
                         const std::string& refreshToken);

// The 8-4-4-4-12 form of a 32-character id; any other id unchanged.
std::string dashedUUID(std::string_view id);

}  // namespace orvanta::mcauth
