// SHA-256 over OpenSSL's EVP interface, which uses SHA-NI when the CPU has it.
#include <openssl/err.h>
#include <openssl/evp.h>

#include "base/digest.hpp"
#include "base/text.hpp"

namespace orvanta::digest {

struct Sha256::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  Ctx() = default;
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

namespace {

Error opensslError(std::string_view op) {
  std::string text = "sha256: " + std::string(op);
  if (unsigned long code = ERR_get_error(); code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return Error(std::move(text));
}

// The provider's SHA-256, looked up once. EVP_sha256() makes OpenSSL 3
// look it up again, under a lock all threads share, at every start of a
// digest: per file, that is a cost of its own on builds of many small files.
const EVP_MD* sha256() {
  static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched != nullptr ? fetched : EVP_sha256();
}

}  // namespace

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  if (ctx_->md == nullptr) {
    err_ = opensslError("cannot create a context");
  } else if (EVP_DigestInit_ex(ctx_->md, sha256(), nullptr) != 1) {
    err_ = opensslError("init");
  }
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::Update(std::string_view data) {
  if (err_) return;
  if (!ctx_) {
    err_ = Error("sha256: digest used after a move");
  } else if (EVP_DigestUpdate(ctx_->md, data.data(), data.size()) != 1) {
    err_ = opensslError("update");
  }
}

Result<std::string> Sha256::HexDigest() {
  if (!err_ && !ctx_) err_ = Error("sha256: digest used after a move");
  if (err_) return Fail(*err_);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_->md, md, &len) != 1) {
    err_ = opensslError("final");
    return Fail(*err_);
  }
  return text::HexLower(md, len);
}

}  // namespace orvanta::digest
