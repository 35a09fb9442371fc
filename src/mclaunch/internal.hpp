// The steps of the launch files, open to tests; the platform twins
// (platform_linux.cpp, platform_windows.cpp) provide the last group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "manifest/manifest.hpp"

namespace orvanta::mclaunch {

// The class path: the manifest's class path entries under `instanceDir` (kept
// relative when it is), sorted by `order` (ties keep manifest order) and joined
// with the platform's path-list separator. An entry holding ':' or ';' is
// refused on every platform: joined, it would name other files.
Result<std::string> classpath(const std::string& instanceDir, const manifest::Manifest& m);

// The label given with "--version": 1.12.2-Forge14.23.5, fabric-loader-0.15.11-1.20.1,
// or the Minecraft version alone.
std::string versionName(const manifest::Manifest& m);

// The last `maxLines` lines of a file joined with "\n"; empty when unreadable.
// Reading stops quietly at a line longer than 1 MiB.
std::string tailFile(const std::filesystem::path& path, size_t maxLines);

// The launch log name for a local time: "launch-YYYYMMDD-HHMMSS.log".
std::string logName(const std::tm& local);

// What the native archives of one build may unpack to.
struct NativeLimits {
  uint64_t EntryBytes = 0;  // one entry
  uint64_t TotalBytes = 0;  // every entry of every native archive together
  uint64_t Entries = 0;     // entries of every native archive together, folders included
};
inline constexpr NativeLimits kNativeLimits = {
    .EntryBytes = uint64_t{256} << 20,
    .TotalBytes = uint64_t{512} << 20,
    .Entries = 10000,
};

// What is left of the limits while a build's archives are unpacked.
struct NativeBudget {
  uint64_t Bytes = 0;
  uint64_t Entries = 0;
};

// ExtractNatives with other limits.
Status extractNatives(const std::string& instanceDir, const std::string& nativesDir,
                      const manifest::Manifest& m, const NativeLimits& limits);

// Unpacks `archive` into `dest`, skipping META-INF, spending `budget`.
// Refuses any entry that would land outside `dest`, any entry over
// `limits.EntryBytes`, and an archive that would overspend the budget. Never
// creates a symbolic link: a link entry becomes a file holding its target.
Status unzip(const std::filesystem::path& archive, const std::filesystem::path& dest,
             const NativeLimits& limits, NativeBudget& budget);

// Platform words (platform_linux.cpp / platform_windows.cpp).
// Separates class path entries: ':' on Linux, ';' on Windows.
char pathListSeparator();
std::tm localTime(std::time_t t);

}  // namespace orvanta::mclaunch
