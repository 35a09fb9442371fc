// The launcher's home directory and the two files kept in it between runs:
// "launcher.json" (plain settings) and "secrets.bin" (tokens protected for
// the current operating-system user). The store keeps no state of its own:
// every call reads or writes a whole file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvanta::store {

// The content of "launcher.json".
struct Settings {
  std::string APIBase;  // site address as entered; never empty once loaded
  std::string Java8;    // empty: chosen automatically
  std::string Java21;   // empty: chosen automatically
  bool Remember = false;
  int64_t MemoryMB = 0;  // 0: never set
  bool TechnicalMode = false;
};

// The content of "secrets.bin" before protection.
struct Secrets {
  std::string RefreshToken;      // site refresh token of a remembered sign-in
  std::string MicrosoftRefresh;  // Microsoft account refresh token
  // The site address that issued RefreshToken. Empty in files written
  // before it was kept: the settings' site address is meant.
  std::string Site;
};

// ORVANTA_LAUNCHER_HOME when set (used as given, relative paths included),
// else the per-user configuration folder joined with "Orvanta". The folder is
// created (0755, with its parents) on every call.
Result<std::filesystem::path> Home();

// The settings in `home`, over the defaults (`defaultAPIBase`, empty Java
// paths, false, 0, false). Never fails: a missing or unreadable file, or one
// that is not JSON, gives the defaults; a key of the wrong type is skipped.
Settings LoadSettings(const std::filesystem::path& home, std::string_view defaultAPIBase);

// Writes "launcher.json" (0600) as indented JSON: "apiBase", "java8",
// "java21", "remember" always, "memoryMB" unless 0, "technicalMode" unless
// false. Fails with "адрес сайта пуст" when APIBase is empty.
Status SaveSettings(const std::filesystem::path& home, const Settings& settings);

// The secrets in `home`; empty Secrets when "secrets.bin" does not exist.
// Unreadable, foreign, damaged or non-JSON content is an error.
Result<Secrets> LoadSecrets(const std::filesystem::path& home);

// Writes "secrets.bin" (0600): the protected compact JSON of both tokens and
// the site that issued the first ("refreshToken", "microsoftRefresh",
// "site"), empty ones omitted.
Status SaveSecrets(const std::filesystem::path& home, std::string_view refreshToken,
                   std::string_view microsoftRefresh, std::string_view site = {});

// Protection for the current user: only the same user on the same machine
// can unprotect what protect returned.
Result<std::string> protect(std::string_view data);
Result<std::string> unprotect(std::string_view data);

// Names of the files in the home directory.
inline constexpr std::string_view kSettingsFile = "launcher.json";
inline constexpr std::string_view kSecretsFile = "secrets.bin";

}  // namespace orvanta::store
