#include "allowurl/allowurl.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>

#include "allowurl/internal.hpp"
#include "base/ip.hpp"
#include "base/text.hpp"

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

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlText {
  char* p = nullptr;
  ~CurlText() { curl_free(p); }
};

// The part of a parsed URL, or empty when it is absent.
std::string part(CURLU* u, CURLUPart which) {
  CurlText t;
  if (curl_url_get(u, which, &t.p, 0) != CURLUE_OK || t.p == nullptr) return {};
  return t.p;
}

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
  // Text past a NUL byte would be invisible to every C interface.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  const std::string s(text);
  if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  // libcurl reads "https://a\@b/" as user "a\" on host b, while browsers read
  // host a; a URL that readers disagree about is no URL at all.
  for (CURLUPart p : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
    if (part(u.get(), p).find('\\') != std::string::npos) return std::nullopt;
  }
  ParsedUrl url;
  url.Scheme = text::AsciiLower(part(u.get(), CURLUPART_SCHEME));
  if (url.Scheme.empty()) return std::nullopt;
  url.Host = part(u.get(), CURLUPART_HOST);
  if (url.Host.size() >= 2 && url.Host.front() == '[' && url.Host.back() == ']') {
    url.Host = url.Host.substr(1, url.Host.size() - 2);
    // The zone stays part of the name, so "::1%eth0" is not the loopback
    // literal and must be trusted by name like any other host.
    if (std::string zone = part(u.get(), CURLUPART_ZONEID); !zone.empty()) {
      url.Host += "%" + zone;
    }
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
