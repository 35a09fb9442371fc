#include <openssl/rand.h>

#include "base/random.hpp"

#include <algorithm>

namespace orvanta::random {

Status Fill(std::span<unsigned char> out) {
  // RAND_bytes takes an int; ask in pieces so any size works.
  constexpr size_t kPiece = 1 << 20;
  for (size_t at = 0; at < out.size(); at += kPiece) {
    size_t n = std::min(kPiece, out.size() - at);
    if (RAND_bytes(out.data() + at, static_cast<int>(n)) != 1) {
      return Fail("no secure random source");
    }
  }
  return {};
}

}  // namespace orvanta::random
