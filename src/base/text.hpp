// Small text helpers shared by the modules.
#pragma once

#include <string>
#include <string_view>

namespace orvanta::text {

std::string AsciiLower(std::string_view s);
bool EqualFoldAscii(std::string_view a, std::string_view b);
// Without leading and trailing white space (ASCII and Unicode spaces).
std::string_view Trim(std::string_view s);
// Go's %q for a UTF-8 text: double quotes with escapes.
std::string Quote(std::string_view s);

}  // namespace orvanta::text
