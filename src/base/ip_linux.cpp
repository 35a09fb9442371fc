/*
 * Turns address text into 16 bytes with inet_pton, trying IPv4 first, then IPv6.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <string>

#include "base/ip.hpp"

namespace orvanta::ip {

std::optional<std::array<unsigned char, 16>> Parse(std::string_view text) {
  // inet_pton stops at a NUL, so "::1\0" would otherwise pass as "::1".
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string s(text);
  std::array<unsigned char, 16> a{};
  unsigned char v4[4];
  if (inet_pton(AF_INET, s.c_str(), v4) == 1) {
    a[10] = a[11] = 0xff;
    std::copy(v4, v4 + 4, a.begin() + 12);
    return a;
  }
  if (inet_pton(AF_INET6, s.c_str(), a.data()) == 1) return a;
  return std::nullopt;
}

}  // namespace orvanta::ip
