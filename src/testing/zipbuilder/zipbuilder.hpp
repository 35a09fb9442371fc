// Writes real zip files for tests, including the hostile shapes an archive
// from outside can take: names that climb out ("../x", "/x", "a\\..\\..\\x"),
// symbolic links, and entries far larger than memory holds, streamed as
// zeros so they deflate to a few hundred kilobytes on disk.
//
//   WriteZip(dir / "natives.zip", {File("lib/a.so", "bytes", 0755), Dir("lib/"),
//                                  Symlink("link", "/etc/passwd"),
//                                  Zeros("big.bin", 300ull << 20)});
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace orvanta::testing {

// Unix file types as zips carry them in the high half of the external
// attributes, the same on every platform.
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixFile = 0100000;
constexpr uint32_t kUnixDir = 0040000;
constexpr uint32_t kUnixSymlink = 0120000;

enum class ZipKind {
  File,     // `data` is the content
  Dir,      // a directory entry; libzip adds the trailing '/'
  Symlink,  // `data` is the link target; Unix type kUnixSymlink in the external attributes
  Zeros,    // `zeros` bytes of zeros, generated while writing
};

struct ZipEntry {
  std::string name{};  // stored exactly as given
  ZipKind kind = ZipKind::File;
  std::string data{};
  uint32_t mode = 0644;  // Unix permission bits (07777)
  uint64_t zeros = 0;
  bool store = false;  // true: no compression
};

ZipEntry File(std::string name, std::string data, uint32_t mode = 0644);
ZipEntry Dir(std::string name, uint32_t mode = 0755);
ZipEntry Symlink(std::string name, std::string target);
ZipEntry Zeros(std::string name, uint64_t size, uint32_t mode = 0644);

// Writes the entries, in order, to a new zip at `path` (replacing any file there).
Status WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// Rewrites the zip at `path` so that its central directory lists its first
// entry `copies` times, each copy under the first name with "." and its
// number appended and all sharing that entry's compressed data: a zip of a
// few kilobytes that unpacks to `copies` times its entry.
Status ShareFirstEntry(const std::filesystem::path& path, int copies);

}  // namespace orvanta::testing
