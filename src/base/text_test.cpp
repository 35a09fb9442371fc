/*
 * Checks that cutting text to a byte count drops a character the cut would split, and never
 * returns more bytes than asked.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvanta::text {
namespace {

TEST(Text, CutUtf8LeavesOutASplitCharacter) {
  struct Case {
    std::string in;
    size_t n;
    std::string want;
  };
  // "ж" takes two bytes, "€" three and the emoji four, so the counts fall before, inside and right
  // after a character.
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"aж", 2, "a"},
      {"aж", 3, "aж"},
      {"a€b", 2, "a"},
      {"a€b", 3, "a"},
      {"a€b", 4, "a€"},
      {"😀x", 3, ""},
      {"a😀", 4, "a"},
      // Bytes that are not text are cut where the count says.
      {"\x80\x80\x80\x80\x80", 3, "\x80\x80\x80"},
      {"a\xd0\xd0", 2, "a\xd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutUtf8(c.in, c.n), c.want) << Quote(c.in) << " " << c.n;
    EXPECT_LE(CutUtf8(c.in, c.n).size(), c.n);
  }
}

}  // namespace
}  // namespace orvanta::text
