#include "allowurl/allowurl.hpp"

#include <algorithm>
#include <array>

#include "allowurl/internal.hpp"
#include "base/ip.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

namespace orvanta::allowurl {

namespace {

constexpr std::array<std::string_view, 15> kBuiltinHosts = {
    // Mojang: version metadata, game data, launcher metadata, launcher
    // downloads, libraries, assets.
    "piston-meta.mojang.com",
    "piston-data.mojang.com",
    "launchermeta.mojang.com",
    "launcher.mojang.com",
    "libraries.minecraft.net",
    "resources.download.minecraft.net",
    // Fabric: Maven repository, metadata service.
    "maven.fabricmc.net",
    "meta.fabricmc.net",
    // Forge: Maven repository, file server.
    "maven.minecraftforge.net",
    "files.minecraftforge.net",
    // Adoptium: API, web site.
    "api.adoptium.net",
    "adoptium.net",
    // GitHub: web site, object downloads, release assets.
    "github.com",
    "objects.githubusercontent.com",
    "release-assets.githubusercontent.com",
};

bool contains(const std::vector<std::string>& hosts, std::string_view host) {
  return std::any_of(hosts.begin(), hosts.end(),
                     [&](const std::string& h) { return text::AsciiLower(h) == host; });
}

}  // namespace

std::span<const std::string_view> builtinHosts() { return kBuiltinHosts; }

bool isLoopback(std::string_view host) {
  if (host == "localhost") return true;
  auto a = ip::Parse(host);
  if (!a) return false;
  static constexpr std::array<unsigned char, 16> kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0,
                                                               0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr std::array<unsigned char, 12> kMapped = {0, 0, 0, 0, 0,    0,
                                                            0, 0, 0, 0, 0xff, 0xff};
  if (*a == kLoopback6) return true;
  return std::equal(kMapped.begin(), kMapped.end(), a->begin()) && (*a)[12] == 127;
}

std::optional<ParsedUrl> ParseUrl(std::string_view text) {
  std::optional<url::Parts> p = url::Parse(text);
  if (!p) return std::nullopt;
  // libcurl reads "https://a\@b/" as user "a\" on host b, while browsers read
  // host a; a URL that readers disagree about is no URL at all.
  for (const std::string* s : {&p->User, &p->Password, &p->Options}) {
    if (s->find('\\') != std::string::npos) return std::nullopt;
  }
  ParsedUrl url;
  url.Scheme = std::move(p->Scheme);
  url.Host = std::move(p->Host);
  if (url.Host.size() >= 2 && url.Host.front() == '[' && url.Host.back() == ']') {
    url.Host = url.Host.substr(1, url.Host.size() - 2);
    // The zone stays part of the name, so "::1%eth0" is not the loopback
    // literal and must be trusted by name like any other host.
    if (!p->ZoneId.empty()) url.Host += "%" + p->ZoneId;
  }
  return url;
}

bool Allow(const Policy& policy, const ParsedUrl& url) {
  if (url.Host.empty()) return false;
  const std::string scheme = text::AsciiLower(url.Scheme);
  if (scheme != "https" && scheme != "http") return false;
  std::string_view raw = url.Host;
  if (raw.size() >= 2 && raw.front() == '[' && raw.back() == ']')
    raw = raw.substr(1, raw.size() - 2);
  const std::string host = text::AsciiLower(raw);
  if (host.empty() || isLoopback(host)) {
    return !host.empty() && policy.AllowLoopback && scheme == "http";
  }
  if (scheme == "http") return policy.AllowPlainHTTP && contains(policy.ExtraHosts, host);
  if (!policy.OnlyExtra &&
      std::find(kBuiltinHosts.begin(), kBuiltinHosts.end(), host) != kBuiltinHosts.end()) {
    return true;
  }
  return contains(policy.ExtraHosts, host);
}

bool AllowString(const Policy& policy, std::string_view url) {
  std::optional<ParsedUrl> u = ParseUrl(url);
  return u && Allow(policy, *u);
}

Policy ForBase(std::string_view base) {
  Policy p;
  p.OnlyExtra = true;
  std::optional<ParsedUrl> u = ParseUrl(base);
  if (!u || u->Host.empty()) return p;
  std::string host = text::AsciiLower(u->Host);
  p.AllowLoopback = isLoopback(host);
  p.AllowPlainHTTP = u->Scheme == "http";
  p.ExtraHosts.push_back(std::move(host));
  return p;
}

}  // namespace orvanta::allowurl
