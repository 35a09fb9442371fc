/*
 * Hashes a whole file in blocks of 1 MiB, so memory use does not grow with its size, or a text
 * already in memory.
 */
#include "base/digest.hpp"

#include "base/files.hpp"

namespace orvanta::digest {

Result<std::string> FileSha256(const std::filesystem::path& path) {
  Sha256 h;
  auto st = files::ReadBlocks(path, 1 << 20, [&](std::string_view block) -> Status {
    h.Update(block);
    return {};
  });
  // A read error stops the hashing, so a digest of half a file is never returned.
  if (!st) return Fail(st.error());
  return h.HexDigest();
}

std::string Sha256Hex(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return h.HexDigest().value_or("");
}

}  // namespace orvanta::digest
