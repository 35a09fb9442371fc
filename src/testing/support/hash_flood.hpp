// Keys built to collide under libstdc++'s std::hash<std::string> on 64-bit
// targets (MurmurHash64A-like, fixed seed 0xc70f6907): every key has 16 ASCII
// bytes, the first 8 free, the last 8 solved so that the state after them is
// the same for all. For the tests and the JSON benchmark.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orvanta::testing {

inline std::vector<std::string> StdHashCollisions(size_t count) {
  constexpr uint64_t kMul = 0xc6a4a7935bd1e995ULL;
  constexpr uint64_t kSeed = 0xc70f6907ULL;
  uint64_t inverse = kMul;  // of kMul modulo 2^64, by Newton's iteration
  for (int i = 0; i < 6; ++i) inverse *= 2 - kMul * inverse;
  auto shiftMix = [](uint64_t v) { return v ^ (v >> 47); };

  std::vector<std::string> keys;
  keys.reserve(count);
  for (uint64_t n = 0; keys.size() < count; ++n) {
    char head[8];
    for (uint64_t i = 0, x = n; i < 8; ++i, x /= 26) head[i] = static_cast<char>('a' + x % 26);
    uint64_t word = 0;
    std::memcpy(&word, head, 8);
    uint64_t h = kSeed ^ (16 * kMul);
    h = (h ^ (shiftMix(word * kMul) * kMul)) * kMul;
    // The second block undoes the first: the state after it is 0.
    const uint64_t tail = shiftMix(h * inverse) * inverse;
    if ((tail & 0x8080808080808080ULL) != 0) continue;  // not ASCII
    char last[8];
    std::memcpy(last, &tail, 8);
    keys.push_back(std::string(head, 8) + std::string(last, 8));
  }
  return keys;
}

// One JSON object with `keys` as its keys, numbered 0, 1, 2, ...
inline std::string JsonObjectOf(const std::vector<std::string>& keys) {
  std::string text = "{";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) text += ',';
    text += '"';
    for (char c : keys[i]) {
      if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') {
        static constexpr char kHex[] = "0123456789abcdef";
        text += "\\u00";
        text += kHex[(c >> 4) & 0xf];
        text += kHex[c & 0xf];
      } else {
        text += c;
      }
    }
    text += "\":" + std::to_string(i);
  }
  return text + "}";
}

}  // namespace orvanta::testing
