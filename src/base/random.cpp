#include <vector>

#include "base/random.hpp"

namespace orvanta::random {

Result<std::string> Hex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (auto st = Fill(raw); !st) return Fail(st.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

bool EqualSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is looked at: no early exit tells where a guess went wrong.
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

}  // namespace orvanta::random
