#include "base/digest.hpp"

#include <openssl/evp.h>

#include "base/files.hpp"

namespace orvanta::digest {

namespace {
EVP_MD_CTX* raw(const std::shared_ptr<void>& p) { return static_cast<EVP_MD_CTX*>(p.get()); }
}  // namespace

Sha256::Sha256()
    : ctx_(EVP_MD_CTX_new(), [](void* p) { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(p)); }) {
  EVP_DigestInit_ex(raw(ctx_), EVP_sha256(), nullptr);
}

void Sha256::Update(std::string_view data) {
  EVP_DigestUpdate(raw(ctx_), data.data(), data.size());
}

std::string Sha256::HexDigest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(raw(ctx_), md, &len);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size_t{len} * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

Result<std::string> FileSha256(const std::filesystem::path& path) {
  Sha256 h;
  auto st = files::ReadBlocks(path, 1 << 20, [&](std::string_view block) -> Status {
    h.Update(block);
    return {};
  });
  if (!st) return Fail(st.error());
  return h.HexDigest();
}

std::string Sha256Hex(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return h.HexDigest();
}

}  // namespace orvanta::digest
