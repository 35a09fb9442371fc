// Streaming SHA-256: OpenSSL on Linux, the system's CNG on Windows.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvanta::digest {

// One running digest. It owns its library context, so it moves but never
// copies. A failure inside the library is kept and reported by HexDigest.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void Update(std::string_view data);
  // 64 lowercase hexadecimal digits; the object is spent afterwards.
  Result<std::string> HexDigest();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
  std::optional<Error> err_;
};

// Digest of a whole file, read in blocks.
Result<std::string> FileSha256(const std::filesystem::path& path);

// Hexadecimal digest of a short text; empty in the unlikely case that the library
// fails, which matches no digest.
std::string Sha256Hex(std::string_view data);

}  // namespace orvanta::digest
