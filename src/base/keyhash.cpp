/*
 * Hashes bytes by mixing them into four 64-bit words seeded from the key: whole eight-byte words
 * first, then one closing word, then four final rounds folded into a single value. Keys come from
 * the system source, or from std::random_device when that fails.
 */
#include "base/keyhash.hpp"
#include "base/random.hpp"

#include <bit>
#include <cstring>
#include <random>

namespace orvanta::keyhash {

namespace {

uint64_t load64(const char* p) {
  uint64_t v = 0;
  // Builds the word little-endian on every host, with no alignment needed.
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

struct State {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void absorb(uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

}  // namespace

Key RandomKey() {
  unsigned char bytes[16];
  Key key;
  if (random::Fill(bytes)) {
    std::memcpy(&key.K0, bytes, 8);
    std::memcpy(&key.K1, bytes + 8, 8);
    return key;
  }
  std::random_device rd;
  // Each rd() call gives 32 bits, so two make one half.
  key.K0 = (uint64_t{rd()} << 32) | rd();
  key.K1 = (uint64_t{rd()} << 32) | rd();
  return key;
}

uint64_t SipHash(const Key& key, std::string_view data) {
  State s{key.K0 ^ 0x736f6d6570736575ULL, key.K1 ^ 0x646f72616e646f6dULL,
          key.K0 ^ 0x6c7967656e657261ULL, key.K1 ^ 0x7465646279746573ULL};
  const size_t whole = data.size() & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) s.absorb(load64(data.data() + i));
  // The closing word carries the length in its top byte and up to seven leftover bytes below: for
  // 15 bytes, whole is 8 and bytes 8 to 14 fill bits 0 to 55.
  uint64_t last = uint64_t{data.size() & 0xff} << 56;
  for (size_t i = whole; i < data.size(); ++i) {
    last |= uint64_t{static_cast<unsigned char>(data[i])} << (8 * (i - whole));
  }
  s.absorb(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace orvanta::keyhash
