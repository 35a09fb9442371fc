#include <vector>

#include "base/random.hpp"
#include "base/text.hpp"

namespace orvanta::random {

Result<std::string> Hex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (auto st = Fill(raw); !st) return Fail(st.error());
  return text::HexLower(raw.data(), raw.size());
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
