/*
 * Fills a buffer with random bytes from the system's preferred generator, asking in pieces of at
 * most 1 MiB so that each length fits the ULONG BCryptGenRandom takes.
 */
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

#include "base/random.hpp"

namespace orvanta::random {

Status Fill(std::span<unsigned char> out) {
  constexpr size_t kPiece = 1 << 20;
  for (size_t at = 0; at < out.size(); at += kPiece) {
    auto n = static_cast<ULONG>(std::min(kPiece, out.size() - at));
    if (!BCRYPT_SUCCESS(
            BCryptGenRandom(nullptr, out.data() + at, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return Fail("no secure random source");
    }
  }
  return {};
}

}  // namespace orvanta::random
