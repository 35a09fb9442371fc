// The decoders of the site's records: they never throw, a record that
// decodes strictly decodes the same leniently, and a server entry written
// back by the launcher (as the page receives it) reads back as itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "client/client.hpp"
#include "fuzz/check.hpp"

namespace {

using namespace orvanta;

// Parses the input once and offers the same JSON value to every record decoder in both modes, then
// takes server entries through a write and a second read. The same() overloads decide equality
// field by field for both parts. A field added to a record has to be added to its overload, or a
// difference in it goes unnoticed.
bool same(const client::User& a, const client::User& b) {
  return a.ID == b.ID && a.Login == b.Login && a.Email == b.Email && a.Role == b.Role;
}
bool same(const client::Status& a, const client::Status& b) {
  return a.State == b.State && a.PlayersOnline == b.PlayersOnline && a.PlayersMax == b.PlayersMax &&
         a.Version == b.Version && a.MOTD == b.MOTD && a.LatencyMS == b.LatencyMS &&
         a.Error == b.Error;
}
// The nested status goes to the Status overload, which must stay declared above this one to be
// found; Tokens depends on the User overload in the same way.
bool same(const client::Server& a, const client::Server& b) {
  return a.ID == b.ID && a.Name == b.Name && a.MinecraftVersion == b.MinecraftVersion &&
         a.Loader == b.Loader && a.LoaderVersion == b.LoaderVersion &&
         a.JavaVersion == b.JavaVersion && a.Host == b.Host && a.Port == b.Port &&
         a.AuthMode == b.AuthMode && same(a.Status, b.Status);
}
bool same(const client::Tokens& a, const client::Tokens& b) {
  return a.AccessToken == b.AccessToken && a.RefreshToken == b.RefreshToken &&
         a.ExpiresIn == b.ExpiresIn && same(a.User, b.User);
}
bool same(const client::AuthConfig& a, const client::AuthConfig& b) {
  return a.MicrosoftConfigured == b.MicrosoftConfigured && a.ClientID == b.ClientID &&
         a.Tenant == b.Tenant;
}
bool same(const client::Session& a, const client::Session& b) {
  return a.ProfileID == b.ProfileID && a.AuthMode == b.AuthMode && a.GameName == b.GameName &&
         a.ServerHost == b.ServerHost && a.ServerPort == b.ServerPort &&
         a.AutoConnect == b.AutoConnect && a.OfflineUUID == b.OfflineUUID && a.Notice == b.Notice &&
         a.JavaVersion == b.JavaVersion;
}
bool same(const client::Prepare& a, const client::Prepare& b) {
  return a.Ready == b.Ready && a.Hashed == b.Hashed && a.Total == b.Total && a.Error == b.Error;
}

template <class Decode>
void strictImpliesLenient(const json::Json& j, Decode decode) {
  auto strict = decode(j, json::Mode::Strict);
  // Runs even when the strict reading failed, so a throw from the lenient one is still caught as a
  // finding.
  auto lenient = decode(j, json::Mode::Lenient);
  // The rule holds one way only: a record that strict mode refuses may still decode leniently.
  if (!strict) return;
  FUZZ_CHECK(lenient);
  FUZZ_CHECK(same(*strict, *lenient));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  const json::Json& j = *parsed;
  strictImpliesLenient(j, client::UserFromJson);
  strictImpliesLenient(j, client::TokensFromJson);
  strictImpliesLenient(j, client::StatusFromJson);
  strictImpliesLenient(j, client::ServerFromJson);
  strictImpliesLenient(j, client::AuthConfigFromJson);
  strictImpliesLenient(j, client::SessionFromJson);
  strictImpliesLenient(j, client::PrepareFromJson);

  // The server list as the page receives it.
  const json::Json& list = j.is_object() && j.contains("servers") ? j["servers"] : j;
  // A "servers" member is taken from an object, otherwise the value itself must be the array; an
  // object without that member ends here.
  if (!list.is_array()) return 0;
  for (const json::Json& entry : list) {
    auto server = client::ServerFromJson(entry, json::Mode::Lenient);
    // A refused entry does not end the run, so [1, {...}] still has its second entry checked.
    if (!server) continue;
    // The first reading is lenient and the second strict: whatever was tolerated in the entry, the
    // launcher's own output must satisfy strict mode. Going through text puts Dump and Parse under
    // the check too.
    auto back = client::ServerFromJson(json::Parse(json::Dump(client::ToJson(*server))).value(),
                                       json::Mode::Strict);
    FUZZ_CHECK(back);
    FUZZ_CHECK(same(*server, *back));
  }
  return 0;
}
