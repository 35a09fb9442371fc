/*
 * Checks Parse against a table of texts, each with the bytes or nullopt it must give.
 */
#include "base/ip.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanta::ip {
namespace {

using namespace std::string_literals;

TEST(ParseIP, Table) {
  using Bytes = std::array<unsigned char, 16>;
  // "::ffff:a01:203" spells these bytes in hex: a01 is 10, 1 and 203 is 2, 3.
  const Bytes v4 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3};
  const Bytes one = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // The s suffix keeps the NUL in "::1\0"; a plain literal would lose it.
  const std::vector<std::pair<std::string, std::optional<Bytes>>> cases = {
      {"10.1.2.3", v4},
      {"::ffff:10.1.2.3", v4},
      {"::ffff:a01:203", v4},
      {"::1", one},
      {"0:0::1", one},
      {"010.1.2.3", std::nullopt},
      {"10.1.2", std::nullopt},
      {"10.1.2.256", std::nullopt},
      {"0x0a.1.2.3", std::nullopt},
      {"[::1]", std::nullopt},
      {"::1%lo", std::nullopt},
      {"::1\0"s, std::nullopt},
      {" ::1", std::nullopt},
      {"localhost", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Parse(text), want) << text;
}

}  // namespace
}  // namespace orvanta::ip
