/*
 * Computes both digests with OpenSSL's EVP functions, one library call each, into a local array
 * that is returned by value.
 */
#include <openssl/evp.h>

#include <algorithm>

#include "devsite/crypto.hpp"

namespace orvanta::devsite {

std::array<unsigned char, 32> Pbkdf2Sha256(std::string_view password, std::string_view salt,
                                           unsigned rounds) {
  std::array<unsigned char, 32> out{};
  // The output size passed here sets the derived key length: 32 bytes, exactly one SHA-256 block.
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), static_cast<int>(rounds), EVP_sha256(),
                    static_cast<int>(out.size()), out.data());
  return out;
}

std::array<unsigned char, 16> Md5(std::string_view data) {
  // Room for the largest digest EVP can write; MD5 fills only the first 16 bytes.
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md.data(), &n, EVP_md5(), nullptr);
  std::array<unsigned char, 16> out{};
  std::copy_n(md.begin(), out.size(), out.begin());
  return out;
}

}  // namespace orvanta::devsite
