// Streaming SHA-256 over OpenSSL.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvanta::digest {

class Sha256 {
 public:
  Sha256();
  void Update(std::string_view data);
  // 64 lowercase hexadecimal digits; the object is spent afterwards.
  std::string HexDigest();

 private:
  std::shared_ptr<void> ctx_;
};

// Digest of a whole file, read in blocks.
Result<std::string> FileSha256(const std::filesystem::path& path);

// Hexadecimal digest of a short text.
std::string Sha256Hex(std::string_view data);

}  // namespace orvanta::digest
