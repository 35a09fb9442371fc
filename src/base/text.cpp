/*
 * Byte-level text helpers: ASCII case folding, hexadecimal, trimming, quoting and UTF-8 decoding.
 * Utf8Len is the one judge of what a valid character is, and validation, cutting, decoding and
 * quoting all go through it, so a change there shifts them together. The functions that return a
 * string_view point into the caller's text, which must outlive the result.
 */
#include "base/text.hpp"

#include <fmt/format.h>

namespace orvanta::text {

std::string HexLower(const unsigned char* data, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // The high half of the byte comes first, so 0xAF gives "af".
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes outside 'A' to 'Z', those of UTF-8 characters included, stay as they are whatever the
    // locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

namespace {

// Byte length of the Unicode white space character at the start of s, or 0.
size_t spaceAtStart(std::string_view s) {
  static constexpr std::string_view multi[] = {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2001",
                                               "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                               "\u2007", "\u2008", "\u2009", "\u200a", "\u2028",
                                               "\u2029", "\u202f", "\u205f", "\u3000"};
  if (s.empty()) return 0;
  if (std::string_view(" \t\r\n\v\f").find(s.front()) != std::string_view::npos) return 1;
  for (auto m : multi) {
    if (s.starts_with(m)) return m.size();
  }
  return 0;
}

size_t spaceAtEnd(std::string_view s) {
  // The longest space in the table takes three bytes. A tail of n bytes counts only when one space
  // fills all of it.
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    if (spaceAtStart(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view Trim(std::string_view s) {
  while (size_t n = spaceAtStart(s)) s.remove_prefix(n);
  while (size_t n = spaceAtEnd(s)) s.remove_suffix(n);
  return s;
}

size_t Utf8Len(std::string_view s) {
  if (s.empty()) return 0;
  auto b = static_cast<unsigned char>(s[0]);
  // 0x80 to 0xC1 and everything above 0xF4 can't start a character: they are continuation bytes,
  // leads of overlong forms, or leads past U+10FFFF.
  size_t n = b < 0x80                 ? 1
             : b >= 0xC2 && b <= 0xDF ? 2
             : b >= 0xE0 && b <= 0xEF ? 3
             : b >= 0xF0 && b <= 0xF4 ? 4
                                      : 0;
  if (n == 0 || n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return 0;
  }
  // The modulo keeps a one-byte character from reading past the end; it then reads s[0], and none
  // of the tests below match an ASCII lead.
  auto b1 = static_cast<unsigned char>(s[1 % n]);
  if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 > 0x9F) || (b == 0xF0 && b1 < 0x90) ||
      (b == 0xF4 && b1 > 0x8F)) {
    return 0;  // overlong, surrogate or past U+10FFFF
  }
  return n;
}

bool ValidUtf8(std::string_view s) {
  while (!s.empty()) {
    size_t n = Utf8Len(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

std::string_view CutUtf8(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  // Back over at most three continuation bytes to the lead of the character
  // at the cut; cut before it only when it is whole and reaches past the cut.
  size_t lead = n;
  while (lead > 0 && n - lead < 3 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
  // Cutting "a€b" at 3 steps back from byte 3 to the lead at 1; the character there takes 3 bytes,
  // more than the 2 before the cut, so only "a" is kept.
  if (lead < n && Utf8Len(s.substr(lead)) > n - lead) return s.substr(0, lead);
  return s.substr(0, n);
}

// The caller must keep i below s.size(); at the end it would still get U+FFFD and an i past the
// text.
char32_t NextRune(std::string_view s, size_t& i) {
  size_t n = Utf8Len(s.substr(i));
  if (n == 0) {
    ++i;
    return 0xFFFD;
  }
  // Payload bits of the lead byte, indexed by sequence length. For "ж" (D0 B6), 0xD0 & 0x1F is
  // 0x10, and shifting in 0x36 gives U+0436.
  static constexpr unsigned char lead[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t r = static_cast<unsigned char>(s[i]) & lead[n];
  for (size_t k = 1; k < n; ++k) r = (r << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return r;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = Utf8Len(s.substr(i));
    // Whole multi-byte characters are copied unescaped. ASCII and invalid bytes go on to the
    // switch one at a time, where an invalid byte such as 0xFF becomes \xff.
    if (n > 1) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (n == 0 || c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

}  // namespace orvanta::text
