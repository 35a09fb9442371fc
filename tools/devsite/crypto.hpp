// The two digests the demo site needs beyond SHA-256, one file per platform.
#pragma once

#include <array>
#include <string_view>

namespace orvanta::devsite {

// PBKDF2-HMAC-SHA256 of `password` with `salt`, 32 bytes.
std::array<unsigned char, 32> Pbkdf2Sha256(std::string_view password, std::string_view salt,
                                           unsigned rounds);

// MD5 of `data`, as Java's name-based (version 3) UUIDs use it.
std::array<unsigned char, 16> Md5(std::string_view data);

}  // namespace orvanta::devsite
