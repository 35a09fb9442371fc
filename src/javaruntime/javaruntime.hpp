// Java runtimes: installing the runtime archive a build names, and finding
// and probing Java executables already on the machine.
//
// Layout under the data root:
//   runtimes/cache/<runtime path>       the downloaded archive (kept, verified on every Install)
//   runtimes/java-<major>-<os>-<arch>/  one unpacked runtime, finished when its ".sha256"
//                                       marker holds the archive's digest
//   runtimes/.install.lock              held by the launcher installing a runtime
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "allowurl/allowurl.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/http.hpp"
#include "manifest/manifest.hpp"
#include "mcsync/sync.hpp"

namespace orvanta::javaruntime {

// How long a "-version" probe may run before it is killed.
inline constexpr std::chrono::milliseconds kProbeTimeout{8000};

// Largest unpacked size of one archive entry, and of all entries together.
inline constexpr int64_t kMaxUnpacked = int64_t{800} << 20;

// A probed Java executable.
struct Java {
  std::filesystem::path Path;  // as passed in, or as found
  int Major = 0;               // 8 for "1.8.0_402", 17 for "17.0.10"
  std::string Version;         // the quoted version text of "-version"
};

// Where Find looks when the player configured no path.
struct Places {
  std::vector<std::filesystem::path> Roots;  // installation folders, searched in order
  std::string SearchPath;                    // executable search path, in PATH form
};

// The platform's installation folders and the PATH of this process.
Places DefaultPlaces();

inline constexpr std::string_view kInstallLock = ".install.lock";

// Downloads (or re-verifies) the runtime archive into the cache through the
// file synchronisation with `header` and `policy`, unpacks it unless an
// identical finished install is there, and returns its java executable.
// Unsafe entries (empty, absolute or climbing names, links, over kMaxUnpacked)
// are refused. A failed install leaves no install folder behind. One
// install runs at a time per data root, across processes: the others wait.
Result<std::filesystem::path> Install(const Context& ctx, const std::filesystem::path& dataRoot,
                                      const http::Headers& header, const manifest::Runtime& runtime,
                                      const allowurl::Policy& policy);

// Runs the executable with "-version" (killed after `timeout`) and reads its
// major version.
Result<Java> Inspect(const Context& ctx, const std::filesystem::path& path,
                     std::chrono::milliseconds timeout = kProbeTimeout);

// The configured path (UTF-8) when set, checked for `major` and nothing else;
// otherwise the first Java of that major in the installation folders, then on
// the search path.
Result<Java> Find(const Context& ctx, int major, std::string_view configured,
                  const Places& places = DefaultPlaces(),
                  std::chrono::milliseconds timeout = kProbeTimeout);

}  // namespace orvanta::javaruntime
