// A keyed hash for tables whose keys come from outside: SipHash-2-4 under a
// random key. Without the key nobody can choose keys that collide, so such a
// table stays fast whatever it is fed; the standard string hash has a fixed
// seed, and keys built to collide under it turn each lookup into a scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvanta::keyhash {

struct Key {
  uint64_t K0 = 0;
  uint64_t K1 = 0;
};

// 128 bits from the system's random source.
Key RandomKey();

// SipHash-2-4 of `data` under `key`.
uint64_t SipHash(const Key& key, std::string_view data);

// For unordered containers of text keys.
struct Hasher {
  Key key;
  size_t operator()(std::string_view s) const { return static_cast<size_t>(SipHash(key, s)); }
};

}  // namespace orvanta::keyhash
