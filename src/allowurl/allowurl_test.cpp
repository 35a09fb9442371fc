#include "allowurl/allowurl.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "allowurl/internal.hpp"

namespace orvanta::allowurl {
namespace {

using namespace std::string_literals;

struct Case {
  std::string url;
  bool want;
};

void expectAll(const Policy& p, const std::vector<Case>& cases, const std::string& label) {
  for (const auto& c : cases) {
    EXPECT_EQ(AllowString(p, c.url), c.want) << label << ": " << c.url;
  }
}

TEST(BuiltinHosts, FifteenDistinctLowerCaseNames) {
  auto hosts = builtinHosts();
  ASSERT_EQ(hosts.size(), 15u);
  for (size_t i = 0; i < hosts.size(); ++i) {
    for (char c : hosts[i]) EXPECT_FALSE(c >= 'A' && c <= 'Z') << hosts[i];
    for (size_t k = i + 1; k < hosts.size(); ++k) EXPECT_NE(hosts[i], hosts[k]);
    EXPECT_TRUE(AllowString(Policy{}, "https://" + std::string(hosts[i]) + "/x"));
    EXPECT_FALSE(AllowString(Policy{}, "http://" + std::string(hosts[i]) + "/x"));
  }
}

TEST(IsLoopback, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"localhost", true},
      {"127.0.0.1", true},
      {"127.255.1.2", true},
      {"::1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:7f00:1", true},
      {"::ffff:128.0.0.1", false},
      {"::127.0.0.1", false},  // IPv4-compatible, not mapped
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"::2", false},
      {"::", false},
      {"0.0.0.0", false},
      {"localhost.", false},
      {"localhost.localdomain", false},
      {"my-localhost", false},
      {"127.0.0.1.example", false},
      {"::1%lo", false},
      {"127.0.0.1\0junk"s, false},
      {"", false},
  };
  for (const auto& [host, want] : cases) EXPECT_EQ(isLoopback(host), want) << host;
}

TEST(ParseUrl, Parts) {
  struct PCase {
    std::string url;
    bool ok;
    std::string scheme, host;
  };
  const std::vector<PCase> cases = {
      {"https://Site.Example:8443/a?b#c", true, "https", "Site.Example"},
      {"HTTP://site.example/", true, "http", "site.example"},
      {"https://[::1]:8080/", true, "https", "::1"},
      {"https://[fe80::1%25eth0]/", true, "https", "fe80::1%eth0"},
      {"https://user:pw@site.example/", true, "https", "site.example"},
      {"ftp://site.example/", true, "ftp", "site.example"},
      {"file:///etc/passwd", true, "file", ""},
      {"site.example:8080", false, "", ""},
      {"site.example/path", false, "", ""},
      {"", false, "", ""},
      {"https://", false, "", ""},
      {"https://evil.example\\@site.example/", false, "", ""},
      {"https://site.example\0.evil.example/"s, false, "", ""},
  };
  for (const auto& c : cases) {
    auto u = ParseUrl(c.url);
    ASSERT_EQ(u.has_value(), c.ok) << c.url;
    if (!u) continue;
    EXPECT_EQ(u->Scheme, c.scheme) << c.url;
    EXPECT_EQ(u->Host, c.host) << c.url;
  }
}

TEST(Allow, ParsedUrlByHand) {
  Policy p{{"Site.Example"}, false, true, false};
  EXPECT_TRUE(Allow(p, {"https", "site.example"}));
  EXPECT_TRUE(Allow(p, {"HTTPS", "SITE.EXAMPLE"}));
  EXPECT_FALSE(Allow(p, {"https", ""}));
  EXPECT_FALSE(Allow(p, {"", "site.example"}));
  EXPECT_FALSE(Allow(p, {"ftp", "site.example"}));
  EXPECT_FALSE(Allow(p, {"http", "site.example"}));
  Policy loop{{}, true, true, false};
  EXPECT_TRUE(Allow(loop, {"http", "[::1]"}));
  EXPECT_FALSE(Allow(loop, {"https", "[::1]"}));
}

TEST(ForBase, Policies) {
  struct FCase {
    std::string base;
    std::vector<std::string> hosts;
    bool loopback, plain;
  };
  const std::vector<FCase> cases = {
      {"https://orvanta.example", {"orvanta.example"}, false, false},
      {"https://Orvanta.EXAMPLE:8443/api/", {"orvanta.example"}, false, false},
      {"http://orvanta.example", {"orvanta.example"}, false, true},
      {"HTTP://orvanta.example", {"orvanta.example"}, false, true},
      {"http://127.0.0.1:8080", {"127.0.0.1"}, true, true},
      {"http://localhost:8080", {"localhost"}, true, true},
      {"http://[::1]:8080/", {"::1"}, true, true},
      {"https://localhost", {"localhost"}, true, false},
      {"orvanta.example:8080", {}, false, false},
      {"localhost:8080", {}, false, false},
      {"", {}, false, false},
      {"https://", {}, false, false},
      {"file:///srv/site", {}, false, false},
      {"not a url", {}, false, false},
  };
  for (const auto& c : cases) {
    Policy p = ForBase(c.base);
    EXPECT_EQ(p.ExtraHosts, c.hosts) << c.base;
    EXPECT_EQ(p.AllowLoopback, c.loopback) << c.base;
    EXPECT_EQ(p.AllowPlainHTTP, c.plain) << c.base;
    EXPECT_TRUE(p.OnlyExtra) << c.base;
  }
}

TEST(AllowString, HttpsSite) {
  expectAll(ForBase("https://Site.Example"),
            {
                {"https://site.example/files/a.jar", true},
                {"https://SITE.example/files/a.jar", true},
                {"https://site.example:9443/files/a.jar", true},
                {"https://user:secret@site.example/a", true},
                {"https://site.example/a?x=https://evil.example/", true},
                {"http://site.example/files/a.jar", false},
                {"https://github.com/a", false},  // the site's policy skips the built-in list
                {"https://piston-data.mojang.com/a", false},
                {"ftp://site.example/a", false},
                {"https:///a", false},
                {"https://evil.example/a", false},
                {"https://site.example.evil.example/a", false},
                {"https://evilsite.example/a", false},
                {"https://127.0.0.1/a", false},
                {"http://localhost/a", false},
                {"", false},
                {"site.example/a", false},
            },
            "https site");
}

TEST(AllowString, PlainHttpSite) {
  expectAll(ForBase("http://site.example:8080"),
            {
                {"http://site.example/a", true},
                {"https://site.example/a", true},
                {"http://site.example:1/a", true},
                {"http://other.example/a", false},
                {"https://github.com/a", false},
                {"http://127.0.0.1/a", false},
            },
            "http site");
}

TEST(AllowString, LoopbackSite) {
  for (const std::string base : {"http://127.0.0.1:8080", "http://localhost:1", "http://[::1]:9"}) {
    expectAll(ForBase(base),
              {
                  {"http://localhost/a", true},
                  {"http://LOCALHOST:5000/a", true},
                  {"http://127.0.0.1:5000/a", true},
                  {"http://127.8.9.10/a", true},
                  {"http://[::1]:5000/a", true},
                  {"http://[::ffff:127.0.0.1]/a", true},
                  {"https://localhost/a", false},
                  {"https://127.0.0.1:5000/a", false},
                  {"https://[::1]/a", false},
                  {"http://10.0.0.1/a", false},
                  {"http://site.example/a", false},
                  {"https://github.com/a", false},
                  {"http://[::1%25lo]/a", false},
              },
              base);
  }
}

TEST(AllowString, RefuseAllPolicy) {
  for (const std::string base : {"site.example:8080", "", "::::"}) {
    expectAll(ForBase(base),
              {
                  {"https://site.example/a", false},
                  {"https://github.com/a", false},
                  {"http://localhost/a", false},
              },
              base);
  }
}

TEST(AllowString, BuiltinList) {
  expectAll(Policy{},
            {
                {"https://github.com/owner/repo/releases/x.zip", true},
                {"https://GitHub.COM/x", true},
                {"https://libraries.minecraft.net:443/x", true},
                {"http://github.com/x", false},
                {"ftp://github.com/x", false},
                {"https://gist.github.com/x", false},
                {"https://localhost/x", false},
                {"http://localhost/x", false},
                {"https://site.example/x", false},
            },
            "built-in");
  Policy extra{{"Mirror.Example"}, false, false, true};
  expectAll(extra,
            {
                {"https://github.com/x", true},
                {"https://mirror.example/x", true},
                {"http://mirror.example/x", true},
                {"http://github.com/x", false},
            },
            "built-in plus extra");
  Policy onlyExtra{{"mirror.example"}, false, true, false};
  expectAll(onlyExtra,
            {
                {"https://mirror.example/x", true},
                {"http://mirror.example/x", false},
                {"https://github.com/x", false},
            },
            "only extra");
}

// Text crafted to name one host to a reader and another to the fetcher must
// never reach a host outside the policy.
TEST(AllowString, HostileText) {
  expectAll(ForBase("https://site.example"),
            {
                {"https://site.example@evil.example/", false},
                {"https://site.example:443@evil.example/", false},
                {"https://site.example%40evil.example/", false},
                {"https://evil.example\\@site.example/", false},
                {"https://evil.example\\site.example/", false},
                {"https://site.example\\.evil.example/", false},
                {"https:\\\\evil.example/site.example", false},
                {"https://evil.example#@site.example/", false},
                {"https://evil.example?@site.example/", false},
                {"https://evil.example/@site.example/", false},
                {"https://site.example.evil.example/", false},
                {"https://site.example./", false},
                {"https://site.example%2e/", false},
                {"https://site.example%2fevil.example/", false},
                {"https://%65vil.example/", false},
                {"https://site.example%00.evil.example/", false},
                {"https://site.example\0.evil.example/"s, false},
                {"https://sitе.example/", false},  // Cyrillic е
                {"https://ｓｉｔｅ.example/", false},
                {"https://xn--site-.example/", false},
                {"https://[::1%25site.example]/", false},
                {"https://site.example\r\n.evil.example/", false},
                {"https://site .example/", false},
                {" https://evil.example/", false},
                {"//site.example/a", false},
                {"https:site.example/a", false},
                // Forms that do name the site's host stay allowed.
                {"https://%73ite.example/", true},
                {"https://evil.example@site.example/", true},
                {"HTTPS://SITE.EXAMPLE/", true},
            },
            "hostile");
  expectAll(ForBase("http://127.0.0.1:8080"),
            {
                {"http://127.0.0.1.evil.example/", false},
                {"http://localhost.evil.example/", false},
                {"http://localhost./", false},
                {"http://[::1%25eth0]/", false},
                {"http://[fe80::1%25lo]/", false},
                {"http://0x7f.1/", true},  // the fetcher reads it as 127.0.0.1
                {"http://2130706433/", true},
            },
            "hostile loopback");
}

}  // namespace
}  // namespace orvanta::allowurl
