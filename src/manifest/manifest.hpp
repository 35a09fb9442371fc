// The build manifest: the site's description of one server's game build, its
// JSON form, and the trust checks it must pass before any file is touched.
// The manifest is untrusted input; none of the checks touches disk or network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "allowurl/allowurl.hpp"
#include "base/error.hpp"
#include "base/json_fwd.hpp"

namespace orvanta::manifest {

// The largest file a build may list (512 MiB).
inline constexpr int64_t kMaxFileSize = int64_t{512} << 20;

// The range of memoryMB when set, and of the game's maximum heap.
inline constexpr int64_t kMinMemoryMB = 512;
inline constexpr int64_t kMaxMemoryMB = 16384;

// Field names are the JSON keys.
struct File {
  std::string path;  // relative to the instance directory; '/' or '\' separate
  int64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::string sha1;    // carried, not verified
  std::string url;
  std::string source;  // source-kind label
  bool classpath = false;
  bool native = false;      // an archive of native libraries to unpack
  int64_t order = 0;        // sort key on the class path
  std::string publishPath;  // carried, not used
  int64_t modTime = 0;      // carried, not used

  friend bool operator==(const File&, const File&) = default;
};

struct Runtime {
  int64_t major = 0;
  std::string os;
  std::string arch;
  std::string path;  // relative to the runtime cache; ends in ".zip"
  int64_t size = 0;
  std::string sha256;
  std::string url;

  friend bool operator==(const Runtime&, const Runtime&) = default;
};

struct Manifest {
  std::string id;  // the profile id; names the saved copy
  std::string version;
  std::string minecraftVersion;
  std::string loader;  // "forge" or "fabric"
  std::string loaderVersion;
  std::string javaVersion;  // "8", "17" or "21"
  std::string mainClass;
  std::string tweakClass;
  std::string assetIndex;
  std::string loggingPath;  // relative to the instance directory
  std::string serverHost;
  int64_t serverPort = 0;
  bool autoConnect = false;
  std::string connectStyle;  // "none", "legacy" or "quickplay"
  std::string authMode;      // "offline_explicit" or "microsoft"
  int64_t memoryMB = 0;      // 0: none
  std::vector<File> files;
  std::optional<Runtime> runtime;
  bool ready = false;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// JSON reading ignores unknown keys and leaves missing ones at their zero
// value. Strict mode fails on any value of the wrong type (or an integer
// beyond 64 bits); lenient mode skips such values.
Result<Manifest> FromJson(const json::Json& value, json::Mode mode);
Result<File> FileFromJson(const json::Json& value, json::Mode mode);
Result<Runtime> RuntimeFromJson(const json::Json& value, json::Mode mode);
// Keys in a fixed order; tweakClass, loggingPath, runtime, sha1, publishPath
// and modTime are left out when empty.
json::Json ToJson(const Manifest& m);
json::Json ToJson(const File& f);
json::Json ToJson(const Runtime& r);

// Text convenience over the above (Parse decodes strictly).
Result<Manifest> Parse(std::string_view text, json::Mode mode = json::Mode::Strict);
std::string Dump(const Manifest& m, int indent = -1);

// The whole manifest; the first failure ends the check.
Status Validate(const Manifest& m, const allowurl::Policy& policy);
// One file entry: its path, digest, size, extension, URL and source kind.
Status ValidateFile(const allowurl::Policy& policy, const File& f);
// The server to join: an empty host is fine unless autoConnect is set.
Status ValidateHostPort(std::string_view host, int64_t port, bool autoConnect);
// Success when `path` stays inside the directory it is relative to.
Status SafeRelative(std::string_view path);
// The Java major of a javaVersion text (a whole decimal number above 7).
Result<int> Major(std::string_view text);

}  // namespace orvanta::manifest
