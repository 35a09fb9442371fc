/*
 * Checks both ways to a player identity, offline and Microsoft, through playerIdentity, and the
 * random token on its own. Each test collects the progress messages in a Sent and compares them
 * with the result, so the order of reports is checked too. The Microsoft tests talk to a
 * FakeMicrosoft server, whose recorded requests show which grants were used.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "game/internal.hpp"
#include "testing/fake_microsoft/fake_microsoft.hpp"

namespace orvanta::game {
namespace {

using orvanta::testing::FakeMicrosoft;

// Records the messages of one run and checks that the other fields of each record are those of a
// stage without a count or a path.
struct Sent {
  std::vector<std::string> messages;
  ProgressFunc fn() {
    // The callback keeps a pointer to this object, so the Sent must outlive every use of it.
    return [this](const Progress& p) {
      EXPECT_EQ(p.Phase, "auth");
      EXPECT_EQ(p.Index, 0);
      EXPECT_EQ(p.Total, 0);
      EXPECT_EQ(p.Path, "");
      messages.push_back(p.Message);
    };
  }
};

client::Session offlineSession() {
  return client::Session{.AuthMode = "offline_explicit",
                         .GameName = "Steve",
                         .OfflineUUID = "123e4567-e89b-12d3-a456-426614174000",
                         .Notice = "Сервер пускает без Microsoft"};
}

TEST(RandomTokenTest, ThirtyTwoLowerHexDigitsAnewEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto token = randomToken();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 32u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
    seen.insert(*token);
  }
  // The set drops duplicates, so a single repeated token would bring the size below 8.
  EXPECT_EQ(seen.size(), 8u);
}

TEST(PlayerIdentityTest, OfflineIdentityFromTheSession) {
  struct Case {
    std::string authMode, uuid, notice;
    std::string err;  // empty: an identity
  };
  // The second case shows that the mode is compared with regard to case and that an upper-case
  // UUID is kept as given. The last one has the right 32 digits but no dashes, and is refused.
  const std::vector<Case> cases = {
      {"offline_explicit", "123e4567-e89b-12d3-a456-426614174000", "Привет", ""},
      {"Microsoft", "123E4567-E89B-12D3-A456-426614174000", "", ""},
      {"", "123e4567-e89b-12d3-a456-426614174000", "x", ""},
      {"offline_explicit", "", "Привет", "сервер не выдал offline UUID"},
      {"offline_explicit", "123e4567e89b12d3a456426614174000", "", "сервер не выдал offline UUID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authMode + " " + c.uuid);
    client::Session s = offlineSession();
    s.AuthMode = c.authMode;
    s.OfflineUUID = c.uuid;
    s.Notice = c.notice;
    Sent sent;
    // An empty Request is enough, because the offline path reads nothing from it.
    auto p = playerIdentity(Context::Background(), sent.fn(), Request{}, s);
    if (!c.err.empty()) {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().What(), c.err);
      // A refused UUID must fail before the notice is reported.
      EXPECT_TRUE(sent.messages.empty());
      continue;
    }
    ASSERT_TRUE(p) << p.error().What();
    // One record is expected even for an empty notice, so the second case yields a list holding
    // one empty string.
    EXPECT_EQ(sent.messages, std::vector<std::string>{c.notice});
    EXPECT_EQ(p->Name, "Steve");
    EXPECT_EQ(p->UUID, c.uuid);
    EXPECT_EQ(p->AccessToken.size(), 32u);
    EXPECT_EQ(p->UserType, "legacy");
    EXPECT_EQ(p->XUID, "");
  }
}

// Gives each test its own fake server, a "microsoft" session and the list of refresh tokens handed
// out for saving.
class MicrosoftTest : public ::testing::Test {
 protected:
  Request request(std::string refresh) {
    mcauth::Endpoints ends;
    // One fake server stands for all four services of the sign-in chain.
    ends.Identity = ends.UserAuth = ends.XSTS = ends.Minecraft = ms.URL();
    // Returns at once with the context's state, so polling for the device code takes no real time.
    ends.Sleep = [](const Context& ctx, Clock::duration) { return ctx.Err(); };
    return Request{.Microsoft = mcauth::Client{.ClientID = "client-id", .Services = ends},
                   .MicrosoftRefresh = std::move(refresh),
                   .SaveMicrosoft = [this](const std::string& t) { saved.push_back(t); }};
  }
  // The grant types sent to the token endpoint in order, which tell a renewal from a device code
  // sign-in.
  std::vector<std::string> grants() const {
    std::vector<std::string> out;
    for (const auto& r : ms.Requests(FakeMicrosoft::TokenPath()))
      out.push_back(r.form.at("grant_type"));
    return out;
  }

  FakeMicrosoft ms;
  client::Session session{.AuthMode = "microsoft"};
  std::vector<std::string> saved;
  const std::string kIntro = "Нужен официальный вход Microsoft. Пароль не запрашивается.";
  const std::string kDeviceMessage =
      "To sign in, use a web browser to open the page https://www.microsoft.com/link and enter "
      "the code ABCD-EFGH to authenticate.";
};

TEST_F(MicrosoftTest, StoredTokenRenewsWithoutTheDeviceCode) {
  Sent sent;
  auto p = playerIdentity(Context::Background(), sent.fn(), request("ms-refresh-token-1"), session);
  ASSERT_TRUE(p) << p.error().What();
  EXPECT_EQ(sent.messages, std::vector<std::string>{kIntro});
  EXPECT_TRUE(ms.Requests(FakeMicrosoft::DeviceCodePath()).empty());
  // The renewal answers with a new refresh token, and it is this one, not the "ms-refresh-token-1"
  // sent, that must be saved.
  EXPECT_EQ(saved, std::vector<std::string>{"ms-refresh-token-2"});
  EXPECT_EQ(p->Name, "Steve");
  EXPECT_EQ(p->UUID, "01234567-89ab-cdef-0123-456789ABCDEF");
  EXPECT_EQ(p->AccessToken, "mc-access-token-1");
  EXPECT_EQ(p->UserType, "msa");
  EXPECT_EQ(p->XUID, "1234567890123456");
}

TEST_F(MicrosoftTest, RefusedOrMissingTokenFallsBackToTheDeviceCode) {
  // The refused token and the missing one must look alike to the player: the same two messages,
  // and a new token saved.
  for (std::string stored : {"revoked-token", ""}) {
    SCOPED_TRACE(stored);
    if (!stored.empty()) {
      // Makes the token endpoint refuse the renewal; with no stored token no renewal is sent, so
      // nothing is scripted.
      ms.Script(FakeMicrosoft::TokenPath(), {FakeMicrosoft::TokenError("invalid_grant")});
    }
    saved.clear();
    Sent sent;
    // The server keeps its requests across both rounds, so the count taken here lets the round
    // look only at the grants it made itself.
    const size_t before = grants().size();
    auto p = playerIdentity(Context::Background(), sent.fn(), request(stored), session);
    ASSERT_TRUE(p) << p.error().What();
    EXPECT_EQ(sent.messages, (std::vector<std::string>{kIntro, kDeviceMessage}));
    const std::vector<std::string> all = grants();
    const std::vector<std::string> made(all.begin() + static_cast<long>(before), all.end());
    if (stored.empty()) {
      EXPECT_EQ(made, std::vector<std::string>{"urn:ietf:params:oauth:grant-type:device_code"});
    } else {
      // Only the first grant is checked: the refused renewal has to come before the device code
      // grants.
      EXPECT_EQ(made.front(), "refresh_token");
    }
    EXPECT_EQ(saved, std::vector<std::string>{"ms-refresh-token-1"});
    EXPECT_EQ(p->UserType, "msa");
  }

  // Without a client id the refresh and then the device code are refused; the
  // device code's error ends the stage.
  saved.clear();
  Request req = request("ms-refresh-token-1");
  req.Microsoft.ClientID.clear();
  Sent sent;
  auto p = playerIdentity(Context::Background(), sent.fn(), req, session);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().What(), "вход Microsoft не настроен: пустой client id");
  // The device code message is absent because the sign-in failed before there was a code to show.
  EXPECT_EQ(sent.messages, std::vector<std::string>{kIntro});
  EXPECT_TRUE(saved.empty());
}

}  // namespace
}  // namespace orvanta::game
