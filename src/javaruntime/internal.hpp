// The steps of Install and Find, open to tests; the platform twins
// (java_linux.cpp, java_windows.cpp) provide the last group.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "javaruntime/javaruntime.hpp"

namespace orvanta::javaruntime {

// What one runtime archive may unpack to.
struct UnpackLimits {
  int64_t Bytes = 0;     // one entry, and every entry together
  uint64_t Entries = 0;  // entries, folders included
};
inline constexpr UnpackLimits kUnpackLimits = {.Bytes = kMaxUnpacked, .Entries = 100000};

// Unpacks the zip into `dest`, refusing unsafe entries and archives over the
// limits. Files written before a failure stay.
Status unzipRuntime(const std::filesystem::path& archive, const std::filesystem::path& dest,
                    const UnpackLimits& limits = kUnpackLimits);

// Install with other unpack limits.
Result<std::filesystem::path> install(const Context& ctx, const std::filesystem::path& dataRoot,
                                      const http::Headers& header, const manifest::Runtime& runtime,
                                      const allowurl::Policy& policy, const UnpackLimits& limits);

// The first file named java or java.exe (any case) in a "bin" folder, in
// lexical walk order.
Result<std::filesystem::path> findJava(const std::filesystem::path& folder);

// The java executables of folders under `roots` whose names mark `major`.
std::vector<std::filesystem::path> candidates(int major,
                                              const std::vector<std::filesystem::path>& roots);

// Whether a lower-case installation folder name marks this Java major.
bool matchesMajor(std::string_view name, int major);

// The major of a version text: 8 for "1.8.0_402", 17 for "17.0.10".
Result<int> majorOf(std::string_view version);

// The first line of a text, trimmed, at most 180 bytes.
std::string oneLine(std::string_view text);

// The captured text of the first `version "..."` in a probe's output.
std::optional<std::string_view> versionText(std::string_view output);

// Platform twins.
std::string executableName();  // "java" or "java.exe"
std::vector<std::filesystem::path> installFolders();
// Folder-name markers of this platform's own packaging, for `major`.
std::vector<std::string> platformMarkers(int major);
// The executable `name` in the folders of `searchPath`, or empty.
std::filesystem::path lookPath(std::string_view name, std::string_view searchPath);
// The path-list separator and the environment's search path.
std::string environmentSearchPath();
// Unix permission bits for an unpacked file: the archive's bits without
// set-uid, set-gid and sticky; `mode` 0 means the archive had none.
void applyMode(const std::filesystem::path& file, uint32_t mode, bool inBin);

}  // namespace orvanta::javaruntime
