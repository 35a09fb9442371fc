// SHA-256 over Windows CNG (BCrypt), the system's own implementation.
#include <windows.h>

#include <bcrypt.h>

#include <array>

#include <fmt/format.h>

#include "base/digest.hpp"
#include "base/text.hpp"

namespace orvanta::digest {

struct Sha256::Ctx {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  Ctx() = default;
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;
  // The hash goes before the provider it may have been created from. Handles that were never
  // opened are null and are skipped; with the shared SHA-256 object alg stays null throughout.
  ~Ctx() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (alg != nullptr) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

namespace {

// BCRYPT_SHA256_ALG_HANDLE, which MinGW's headers do not define yet.
const auto kSha256Handle = reinterpret_cast<BCRYPT_ALG_HANDLE>(0x00000041);

Error cngError(std::string_view op, NTSTATUS status) {
  // NTSTATUS is signed and failures are negative: without the cast 0xc000000d would print as
  // -3ffffff3.
  return Error(fmt::format("sha256: {}: status 0x{:08x}", op, static_cast<uint32_t>(status)));
}

}  // namespace

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  // Windows 10's shared SHA-256 object needs no provider of its own: opening
  // one per digest costs more than hashing a small file.
  NTSTATUS st = BCryptCreateHash(kSha256Handle, &ctx_->hash, nullptr, 0, nullptr, 0, 0);
  if (BCRYPT_SUCCESS(st)) return;
  // Cleared after a failed call so that the destructor has nothing to destroy. The fallback then
  // opens a provider, which stays in alg as long as the hash does.
  ctx_->hash = nullptr;
  st = BCryptOpenAlgorithmProvider(&ctx_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(st)) {
    ctx_->alg = nullptr;
    // The constructor reports nothing itself: the kept error turns Update into a no-op and comes
    // out of HexDigest.
    err_ = cngError("cannot open the algorithm", st);
  } else if (st = BCryptCreateHash(ctx_->alg, &ctx_->hash, nullptr, 0, nullptr, 0, 0);
             !BCRYPT_SUCCESS(st)) {
    ctx_->hash = nullptr;
    err_ = cngError("init", st);
  }
}

// Defaulted here, where Ctx is complete, because unique_ptr must be able to delete it. A move
// leaves ctx_ null in the source, which Update and HexDigest test for.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::Update(std::string_view data) {
  if (err_) return;
  if (!ctx_) {
    err_ = Error("sha256: digest used after a move");
    return;
  }
  // BCryptHashData takes a ULONG length.
  constexpr size_t kPiece = 1u << 30;
  // An input of 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB; an empty one makes no call and
  // leaves the digest as it was.
  while (!data.empty()) {
    size_t n = std::min(kPiece, data.size());
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
    if (NTSTATUS st = BCryptHashData(ctx_->hash, bytes, static_cast<ULONG>(n), 0);
        !BCRYPT_SUCCESS(st)) {
      err_ = cngError("update", st);
      return;
    }
    data.remove_prefix(n);
  }
}

Result<std::string> Sha256::HexDigest() {
  if (!err_ && !ctx_) err_ = Error("sha256: digest used after a move");
  if (err_) return Fail(*err_);
  // SHA-256 yields 32 bytes, and BCryptFinishHash wants the buffer to be exactly the digest's
  // length.
  std::array<unsigned char, 32> md{};
  if (NTSTATUS st = BCryptFinishHash(ctx_->hash, md.data(), static_cast<ULONG>(md.size()), 0);
      !BCRYPT_SUCCESS(st)) {
    err_ = cngError("final", st);
    return Fail(*err_);
  }
  return text::HexLower(md.data(), md.size());
}

}  // namespace orvanta::digest
