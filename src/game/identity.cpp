/*
 * Settles which player the game starts as, by one of two paths chosen from the session's AuthMode.
 * The Microsoft path tries the stored refresh token first and turns to the device code sign-in
 * only when that gives no account. The other path takes name and UUID from the session and adds a
 * random access token. Both report to the player through "auth" records and return either a full
 * player or an error.
 */
#include <utility>

#include "base/random.hpp"
#include "game/internal.hpp"
#include "identity/identity.hpp"

namespace orvanta::game {

namespace {

Progress authRecord(std::string message) {
  return Progress{
      .Phase = "auth", .Index = 0, .Total = 0, .Path = {}, .Message = std::move(message)};
}

Result<mclaunch::Player> microsoftIdentity(const Context& ctx, const ProgressFunc& send,
                                           const Request& req) {
  send(authRecord("Нужен официальный вход Microsoft. Пароль не запрашивается."));
  std::optional<mcauth::Account> account;
  if (!req.MicrosoftRefresh.empty()) {
    // A refused or failed renewal only means the player signs in again.
    if (auto renewed = req.Microsoft.Refresh(ctx, req.MicrosoftRefresh)) {
      account = std::move(*renewed);
    }
  }
  if (!account) {
    auto code = req.Microsoft.StartDevice(ctx);
    if (!code) return Fail(code.error());
    // Must go out before Poll: the sign-in can complete only after the player has read this
    // message and entered the code.
    send(authRecord(code->Message));
    auto polled = req.Microsoft.Poll(ctx, code->DeviceCode, code->Interval, code->ExpiresIn);
    if (!polled) return Fail(polled.error());
    account = std::move(*polled);
  }
  // Reached after a renewal as well as a new sign-in, since either may bring a new refresh token.
  // An empty token is not passed on, so it can't replace a stored one.
  if (req.SaveMicrosoft && !account->RefreshToken.empty()) req.SaveMicrosoft(account->RefreshToken);
  return mclaunch::Player{.Name = account->Name,
                          .UUID = account->UUID,
                          .AccessToken = account->AccessToken,
                          .UserType = "msa",
                          .XUID = account->UserHash};
}

}  // namespace

Result<std::string> randomToken() {
  auto token = random::Hex(16);
  if (!token) return Fail("нет источника случайных чисел");
  return token;
}

Result<mclaunch::Player> playerIdentity(const Context& ctx, const ProgressFunc& send,
                                        const Request& req, const client::Session& session) {
  // The match is exact: "Microsoft" with a capital, or an empty mode, takes the offline path
  // below.
  if (session.AuthMode == "microsoft") return microsoftIdentity(ctx, send, req);
  auto token = randomToken();
  if (!token) return Fail(token.error());
  // Checked before the notice is sent, so a refused session leaves no "auth" record behind.
  if (!identity::ValidUUID(session.OfflineUUID)) return Fail("сервер не выдал offline UUID");
  send(authRecord(session.Notice));
  return mclaunch::Player{.Name = session.GameName,
                          .UUID = session.OfflineUUID,
                          .AccessToken = std::move(*token),
                          .UserType = "legacy",
                          .XUID = {}};
}

}  // namespace orvanta::game
