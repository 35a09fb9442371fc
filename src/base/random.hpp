// The system's cryptographically secure random source.
#pragma once

#include <span>
#include <string>

#include "base/error.hpp"

namespace orvanta::random {

// Fills `out` from the system's secure random source.
Status Fill(std::span<unsigned char> out);

// `bytes` random bytes as lowercase hexadecimal digits.
Result<std::string> Hex(size_t bytes);

// Compares two secrets in a time that does not depend on where they differ.
bool EqualSecret(std::string_view a, std::string_view b);

}  // namespace orvanta::random
