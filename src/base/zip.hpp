// Reading zip archives over libzip: entries in archive order, directory and
// symlink flags, and streaming reads that check the CRC.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orvanta::zip {

struct Entry {
  int64_t index = 0;
  std::string name;   // as stored in the archive (not checked)
  uint64_t size = 0;  // uncompressed size the archive states
  bool isDir = false;
  bool isSymlink = false;
  uint32_t mode = 0;  // Unix permission bits (07777) when the archive has them, else 0
};

class Archive {
 public:
  static Result<Archive> Open(const std::filesystem::path& path);

  const std::vector<Entry>& Entries() const;
  // Streams the entry's bytes to `sink` in blocks. A damaged entry (bad CRC,
  // bad data) fails. An error from `sink` stops the read and is returned.
  Status Read(const Entry& entry, const std::function<Status(std::string_view)>& sink) const;
  // Copies the entry into a new file at `target` (mode 0644; whatever was
  // there is removed first, so a link is never written through) and returns
  // the bytes written. More than `maxBytes` stops the copy with `tooLarge`.
  Result<uint64_t> Extract(const Entry& entry, const std::filesystem::path& target,
                           uint64_t maxBytes, const Error& tooLarge) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvanta::zip
