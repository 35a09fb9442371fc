// Literal IP addresses.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace orvanta::ip {

// The 16 bytes of a literal IPv4 (dotted decimal, held IPv4-mapped) or IPv6
// address without brackets or zone; nullopt for any other text.
std::optional<std::array<unsigned char, 16>> Parse(std::string_view text);

}  // namespace orvanta::ip
