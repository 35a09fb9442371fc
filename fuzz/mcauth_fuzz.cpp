// The Microsoft services' answers as the sign-in chain reads them. The input
// is a secret of the request (first line) and an answer body (the rest). A
// decoded answer holds exactly the fields the service sent; an answer that
// cannot be read fails with a text that never quotes the body; the error
// texts the player sees never hold a secret, however the service echoes it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "fuzz/check.hpp"
#include "mcauth/internal.hpp"
#include "mcauth/mcauth.hpp"

namespace {

using namespace orvanta;
using json::Json;

// A secret that the masking must hide. One holding '*' could be rebuilt from
// the mask itself, so the check leaves such texts out.
bool maskable(std::string_view secret) {
  return !secret.empty() && secret.find('*') == std::string_view::npos;
}

bool holds(std::string_view text, std::string_view secret) {
  return maskable(secret) && text.find(secret) != std::string_view::npos;
}

// A secret that no fixed text of an error (key names, type names, the JSON
// parser's messages) can hold by chance: long, and with a character none of
// them uses.
bool distinctive(std::string_view secret) {
  return secret.size() >= 16 && secret.find_first_of("!$~") != std::string_view::npos;
}

void checkNoSecret(const Error& e, std::string_view secret) {
  for (const Error* x = &e; x != nullptr; x = x->Cause()) {
    FUZZ_CHECK(!holds(x->What(), secret));
  }
}

// The text at `key` when the answer has one there, else empty.
std::string textAt(const Json& j, std::string_view key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void checkTokenAnswer(const Json& j, std::string_view secret) {
  mcauth::TokenAnswer a;
  auto st = mcauth::decodeAnswer(j, a);
  if (!st) {
    FUZZ_CHECK(!j.is_null());
    if (distinctive(secret)) checkNoSecret(st.error(), secret);
    return;
  }
  FUZZ_CHECK(j.is_null() || j.is_object());
  FUZZ_CHECK(a.AccessToken == textAt(j, "access_token"));
  FUZZ_CHECK(a.RefreshToken == textAt(j, "refresh_token"));
  FUZZ_CHECK(a.Error == textAt(j, "error"));
  // What the player sees of an error code, with every secret of the request
  // and of the answer masked.
  const Error shown = mcauth::platformError(a.Error, {secret, a.AccessToken, a.RefreshToken});
  constexpr std::string_view kPrefix = "microsoft: ";
  FUZZ_CHECK(shown.What().starts_with(kPrefix));
  const std::string_view code = std::string_view(shown.What()).substr(kPrefix.size());
  FUZZ_CHECK(code.size() <= static_cast<size_t>(mcauth::kMaxProfileError));
  // Masking a secret that is text itself never splits a character.
  if (text::ValidUtf8(a.Error) && text::ValidUtf8(secret)) FUZZ_CHECK(text::ValidUtf8(code));
  for (std::string_view s :
       {secret, std::string_view(a.AccessToken), std::string_view(a.RefreshToken)}) {
    FUZZ_CHECK(!holds(code, s));
  }
}

void checkDeviceCode(const Json& j) {
  mcauth::DeviceCode d;
  if (!mcauth::decodeAnswer(j, d)) {
    FUZZ_CHECK(!j.is_null());
    return;
  }
  FUZZ_CHECK(d.DeviceCode == textAt(j, "device_code"));
  FUZZ_CHECK(d.UserCode == textAt(j, "user_code"));
  FUZZ_CHECK(d.VerificationURI == textAt(j, "verification_uri"));
  FUZZ_CHECK(d.Message == textAt(j, "message"));
  for (auto [key, value] :
       {std::pair{"expires_in", d.ExpiresIn}, std::pair{"interval", d.Interval}}) {
    if (!j.is_object() || !j.contains(key) || j.at(key).is_null()) {
      FUZZ_CHECK(value == 0);
    } else if (j.at(key).is_number_unsigned()) {
      FUZZ_CHECK(value >= 0 && static_cast<uint64_t>(value) == j.at(key).get<uint64_t>());
    } else {
      FUZZ_CHECK(j.at(key).is_number_integer() && value == j.at(key).get<int64_t>());
    }
  }
}

void checkXboxAnswer(const Json& j) {
  mcauth::XboxAnswer a;
  if (!mcauth::decodeAnswer(j, a)) {
    FUZZ_CHECK(!j.is_null());
    return;
  }
  FUZZ_CHECK(a.Token == textAt(j, "Token"));
  // Every "xui" entry gives its "uhs", in order: the chain takes the first
  // as the player's user hash, so none may be skipped or reordered.
  std::vector<std::string> want;
  if (j.is_object() && j.contains("DisplayClaims") && j.at("DisplayClaims").is_object()) {
    const Json& claims = j.at("DisplayClaims");
    if (claims.contains("xui") && claims.at("xui").is_array()) {
      for (const Json& e : claims.at("xui")) want.push_back(textAt(e, "uhs"));
    }
  }
  FUZZ_CHECK(a.UserHashes == want);
}

void checkLoginAnswer(const Json& j) {
  mcauth::LoginAnswer a;
  if (!mcauth::decodeAnswer(j, a)) {
    FUZZ_CHECK(!j.is_null());
    return;
  }
  FUZZ_CHECK(a.AccessToken == textAt(j, "access_token"));
}

void checkProfile(const Json& j) {
  auto p = mcauth::decodeProfile(j);
  if (!p) {
    FUZZ_CHECK(!j.is_null());
    return;
  }
  FUZZ_CHECK(p->Name == textAt(j, "name"));
  const std::string id = textAt(j, "id");
  if (id.size() == 32) {
    FUZZ_CHECK(p->UUID.size() == 36);
    std::string undashed = p->UUID;
    std::erase(undashed, '-');
    if (id.find('-') == std::string::npos) FUZZ_CHECK(undashed == id);
    for (size_t at : {8, 13, 18, 23}) FUZZ_CHECK(p->UUID[at] == '-');
  } else {
    FUZZ_CHECK(p->UUID == id);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view secret =
      newline == std::string_view::npos ? std::string_view() : input.substr(0, newline);
  const std::string_view body =
      newline == std::string_view::npos ? input : input.substr(newline + 1);

  // A profile error shows the body, masked and cut.
  const std::string shown = mcauth::profileErrorBody(std::string(body), secret);
  FUZZ_CHECK(shown.size() <= static_cast<size_t>(mcauth::kMaxProfileError));
  FUZZ_CHECK(!holds(shown, secret));
  if (text::ValidUtf8(body) && text::ValidUtf8(secret)) FUZZ_CHECK(text::ValidUtf8(shown));

  auto parsed = json::Parse(body);
  if (!parsed) {
    // The parser's text never quotes what it read.
    if (distinctive(secret)) checkNoSecret(parsed.error(), secret);
    FUZZ_CHECK(parsed.error().What().size() <= 206);
    return 0;
  }
  const Json& j = *parsed;
  checkTokenAnswer(j, secret);
  checkDeviceCode(j);
  checkXboxAnswer(j);
  checkLoginAnswer(j);
  checkProfile(j);
  return 0;
}
