// Small text helpers shared by the modules.
#pragma once

#include <string>
#include <string_view>

namespace orvanta::text {

std::string AsciiLower(std::string_view s);
bool EqualFoldAscii(std::string_view a, std::string_view b);
// Without leading and trailing white space (ASCII and Unicode spaces).
std::string_view Trim(std::string_view s);
// Length of the valid UTF-8 sequence at the start of `s`, or 0 when there is
// none (a stray or cut-short byte, an overlong form, a surrogate).
size_t Utf8Len(std::string_view s);
bool ValidUtf8(std::string_view s);
// The longest start of `s` of at most `n` bytes that does not end inside a
// character: a character the cut would split is left out whole. Bytes that
// are not UTF-8 are cut like any other.
std::string_view CutUtf8(std::string_view s, size_t n);
// The code point at s[i], moving i past it; an invalid byte gives U+FFFD and
// moves i by one.
char32_t NextRune(std::string_view s, size_t& i);

// Lower-case hexadecimal, two digits a byte.
std::string HexLower(const unsigned char* data, size_t n);

// Go's %q for a UTF-8 text: double quotes with escapes.
std::string Quote(std::string_view s);

}  // namespace orvanta::text
