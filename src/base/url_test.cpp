/*
 * Runs a table of URLs through the parser and compares the parts, with nullopt expected for text
 * that must be refused.
 */
#include "base/url.hpp"

#include <gtest/gtest.h>

namespace orvanta::url {
namespace {

TEST(Url, PartsAsLibcurlReadsThem) {
  struct Case {
    std::string text;
    std::optional<Parts> want;
  };
  using namespace std::string_literals;
  // The host keeps its case while the scheme is lowered, and "custom" has no known default port,
  // so its port stays empty. The s suffix on the NUL case keeps the bytes after the NUL, which a
  // plain literal would lose.
  const std::vector<Case> cases = {
      {"HTTPS://Host.Example/a?b#c",
       Parts{.Scheme = "https", .Host = "Host.Example", .Port = "443"}},
      {"http://u:p@h:8080/",
       Parts{.Scheme = "http", .User = "u", .Password = "p", .Host = "h", .Port = "8080"}},
      {"http://[fe80::1%25eth0]/",
       Parts{.Scheme = "http", .Host = "[fe80::1]", .ZoneId = "eth0", .Port = "80"}},
      {"custom://h/", Parts{.Scheme = "custom", .Host = "h"}},
      {"no-scheme.example/x", std::nullopt},
      {"https://h/\0x"s, std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = Parse(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    // Both sides are nullopt here, so there are no parts to compare.
    if (!got) continue;
    EXPECT_EQ(got->Scheme, c.want->Scheme);
    EXPECT_EQ(got->User, c.want->User);
    EXPECT_EQ(got->Password, c.want->Password);
    EXPECT_EQ(got->Host, c.want->Host);
    EXPECT_EQ(got->ZoneId, c.want->ZoneId);
    EXPECT_EQ(got->Port, c.want->Port);
  }
}

}  // namespace
}  // namespace orvanta::url
