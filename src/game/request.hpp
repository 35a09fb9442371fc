// What a connect run shares with its caller: the request it consumes, the
// progress records it reports, and where a server's files lie under the
// launcher's data root.
//
// Layout of the data root:
//   launcher.json, secrets.bin              settings and protected tokens
//   instances/<profile>/                    one server build; the game's working directory
//   instances/<profile>/mods/               the build's mods
//   instances/<profile>/natives/            unpacked native libraries
//   instances/<profile>/assets/             the game's asset folder
//   instances/<profile>/logs/launch-YYYYMMDD-HHMMSS.log
//   manifests/<profile>.json                the last validated manifest
//   runtimes/cache/<archive path>           downloaded Java runtime archives
//   runtimes/java-<major>-<os>-<arch>/      an unpacked Java runtime (+ ".sha256" marker)
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "client/client.hpp"
#include "mcauth/mcauth.hpp"

namespace orvanta::game {

// One stage of a connect run as the page sees it.
struct Progress {
  std::string Phase;    // "prepare", "download", "java", "auth", "launch", "done" or "error"
  int64_t Index = 0;    // progress within the stage; 0 when it has none
  int64_t Total = 0;    // what Index runs up to; 0 when there is no total
  std::string Path;     // the build file concerned (per-file download records only)
  std::string Message;  // status line for the player
};

// {"phase","index","total","path","message"}: every key, always.
json::Json ToJson(const Progress& p);

// Everything a connect run needs. The run takes its own copy.
struct Request {
  std::optional<client::Client> API;     // the site: base address and HTTP client
  std::string AccessToken;               // bearer of every site request and download
  std::string ProfileID;                 // the chosen server's build profile
  std::string Java8;                     // Java for builds on Java 8 or older; empty: automatic
  std::string Java21;                    // Java for newer builds; empty: automatic
  int64_t MemoryMB = 0;                  // 0 keeps the manifest's own value
  std::filesystem::path DataRoot;        // the launcher's home directory
  std::chrono::milliseconds Observe{0};  // how long the game must survive its start
  std::chrono::seconds Stall{0};         // a build file download that gets nothing this long
                                         // fails; 0: the file synchronisation's own time
  std::string OS;                        // "windows", "linux" or "darwin"
  std::string Arch;                      // "amd64", "arm64" or "386"
  bool TechnicalMode = false;            // rebuild the manifest locally, skip the file list
  mcauth::Client Microsoft;              // Microsoft sign-in: client id and tenant from the site
  std::string MicrosoftRefresh;          // stored Microsoft refresh token, may be empty
  std::function<void(const Progress&)> OnProgress;        // may be empty
  std::function<void(const std::string&)> SaveMicrosoft;  // keeps a renewed token; may be empty
};

// The one memory rule: 1024 to 8192 MB in steps of 512.
bool ValidMemory(int64_t memoryMB);
inline constexpr std::string_view MemoryMessage =
    "память игры должна быть от 1024 до 8192 МБ с шагом 512";

// dataRoot/instances/<profileID>, or "некорректный идентификатор профиля"
// unless the identifier is 1 to 32 of [a-z0-9_-] starting with [a-z0-9].
// Creates nothing.
Result<std::filesystem::path> InstanceDir(const std::filesystem::path& dataRoot,
                                          std::string_view profileID);
// InstanceDir joined with "mods"; the same error.
Result<std::filesystem::path> ModsDir(const std::filesystem::path& dataRoot,
                                      std::string_view profileID);

}  // namespace orvanta::game
