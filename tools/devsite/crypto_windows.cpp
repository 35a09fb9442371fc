/*
 * Computes the same digests with the Windows CNG API: each function opens a Provider, makes one
 * call with its handle and lets the destructor close it.
 */
#include <windows.h>

#include <bcrypt.h>

#include "devsite/crypto.hpp"

namespace orvanta::devsite {

namespace {

// An algorithm provider for one call; closed on every way out.
struct Provider {
  BCRYPT_ALG_HANDLE h = nullptr;
  Provider(const wchar_t* alg, ULONG flags) {
    // A failed open leaves h null; callers test for that before use, and the destructor before
    // closing.
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, alg, nullptr, flags))) h = nullptr;
  }
  ~Provider() {
    if (h != nullptr) BCryptCloseAlgorithmProvider(h, 0);
  }
  // A copy would close the same handle twice.
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
};

// CNG declares its input pointers non-const, although it only reads them here.
PUCHAR bytes(std::string_view s) { return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); }

}  // namespace

std::array<unsigned char, 32> Pbkdf2Sha256(std::string_view password, std::string_view salt,
                                           unsigned rounds) {
  std::array<unsigned char, 32> out{};
  // PBKDF2 needs a hash provider opened in HMAC mode.
  Provider hmac(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  if (hmac.h != nullptr) {
    BCryptDeriveKeyPBKDF2(hmac.h, bytes(password), static_cast<ULONG>(password.size()), bytes(salt),
                          static_cast<ULONG>(salt.size()), rounds, out.data(),
                          static_cast<ULONG>(out.size()), 0);
  }
  return out;
}

std::array<unsigned char, 16> Md5(std::string_view data) {
  std::array<unsigned char, 16> out{};
  Provider md5(BCRYPT_MD5_ALGORITHM, 0);
  if (md5.h != nullptr) {
    // The null and 0 are the HMAC secret, which plain MD5 does not take.
    BCryptHash(md5.h, nullptr, 0, bytes(data), static_cast<ULONG>(data.size()), out.data(),
               static_cast<ULONG>(out.size()));
  }
  return out;
}

}  // namespace orvanta::devsite
