// Checks on the player identity handed to the game.
#pragma once

#include <string_view>

namespace orvanta::identity {

// 3 to 16 characters, each an ASCII letter, digit or '_'.
bool ValidGameName(std::string_view name);

// 36 bytes: hexadecimal digits (either case) with '-' at positions 8, 13, 18
// and 23. Version and variant digits are not examined.
bool ValidUUID(std::string_view text);

}  // namespace orvanta::identity
