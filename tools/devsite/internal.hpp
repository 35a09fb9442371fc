// The build folder as devsite reads it; shared by the server and its tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orvanta::devsite {

struct Account {
  int64_t id = 0;
  std::string login;
  std::string email;
  std::string role;
  std::string gameName;      // the offline in-game name of the account
  std::string salt;          // hex
  std::string passwordHash;  // hex PBKDF2-HMAC-SHA256 of the password
};

struct SiteConfig {
  std::vector<Account> accounts;
  int64_t accessTtlSeconds = 3600;
  int64_t refreshTtlSeconds = 30 * 24 * 3600;
  bool microsoftConfigured = false;
  std::string microsoftClientId;
  std::string microsoftTenant;
};

// One file the site serves, hashed when the site starts.
struct Blob {
  std::string rel;  // '/'-separated, relative to its folder
  std::filesystem::path disk;
  int64_t size = 0;
  std::string sha256;
};

struct RuntimeDef {
  std::string file;  // name under <build>/runtimes
  int64_t major = 0;
  std::string os;
  std::string arch;
  Blob blob;
};

struct ServerDef {
  std::string id;
  std::string name;
  std::string minecraftVersion;
  std::string loader;
  std::string loaderVersion;
  std::string javaVersion;
  std::string mainClass;
  std::string tweakClass;
  std::string assetIndex;
  std::string loggingPath;
  std::string host;
  int64_t port = 0;
  std::string authMode;
  bool online = true;
  int64_t playersMax = 20;
  std::string motd;
  std::string notice;
  int64_t memoryMB = 0;
  int prepareCycles = 0;  // preparation answers before the build is ready
  std::vector<Blob> files;
  std::optional<RuntimeDef> runtime;
};

// The whole build folder, every file hashed.
struct Build {
  SiteConfig config;
  std::vector<ServerDef> servers;
};

Result<Build> LoadBuild(const std::filesystem::path& build);

// PBKDF2-HMAC-SHA256 of the password with the hex salt, as hex.
std::string HashPassword(std::string_view password, std::string_view saltHex);
// `bytes` random bytes as lowercase hex.
Result<std::string> RandomHex(size_t bytes);
// The name-based (version 3) UUID Minecraft gives an offline player.
std::string OfflineUUID(std::string_view gameName);

// Where a server's build file is sent and how it is described in a manifest.
bool OnClasspath(std::string_view rel);
bool IsNative(std::string_view rel);
int64_t ClasspathOrder(std::string_view rel);

}  // namespace orvanta::devsite
