// The URL policy of a site: the input is a site address (first line) and a
// download address (the rest). Whatever the two hold, a download the policy
// lets through goes to the site's own host, as libcurl itself reads both
// addresses when it connects (host name decoded and lower-cased), over https
// or over http only for a site that uses http; a loopback site lets through
// loopback hosts over http only. The site's own address passes its own policy.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "allowurl/allowurl.hpp"
#include "allowurl/internal.hpp"
#include "base/text.hpp"
#include "fuzz/check.hpp"

namespace {

using namespace orvanta;

struct Target {
  std::string Scheme;
  std::string Host;  // decoded, lower case, without the brackets of an IPv6 literal
};

// Where libcurl connects for `text`, read the way a transfer reads its URL
// (CURLOPT_URL), independently of the policy's own parsing.
std::optional<Target> target(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  const std::string s(text);
  if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto get = [&](CURLUPart part, unsigned flags) -> std::optional<std::string> {
    char* p = nullptr;
    if (curl_url_get(u.get(), part, &p, flags) != CURLUE_OK || p == nullptr) return std::nullopt;
    std::string out(p);
    curl_free(p);
    return out;
  };
  auto scheme = get(CURLUPART_SCHEME, 0);
  auto host = get(CURLUPART_HOST, CURLU_URLDECODE);
  if (!scheme || !host) return std::nullopt;
  std::string h = text::AsciiLower(*host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (auto zone = get(CURLUPART_ZONEID, 0); zone && !zone->empty()) h += "%" + *zone;
  return Target{text::AsciiLower(*scheme), h};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view base = input.substr(0, newline);
  const std::string_view url = input.substr(newline + 1);

  const allowurl::Policy policy = allowurl::ForBase(base);
  const std::optional<Target> site = target(base);

  if (allowurl::AllowString(policy, url)) {
    const std::optional<Target> to = target(url);
    FUZZ_CHECK(to && site && !site->Host.empty());
    if (allowurl::isLoopback(site->Host)) {
      FUZZ_CHECK(to->Scheme == "http" && allowurl::isLoopback(to->Host));
    } else {
      FUZZ_CHECK(to->Scheme == "https" || (to->Scheme == "http" && site->Scheme == "http"));
      // Host names, and the escapes inside an address's zone, are the same
      // host whatever their letter case.
      FUZZ_CHECK(text::EqualFoldAscii(to->Host, site->Host));
    }
  }

  // The site itself is always a download address of its own.
  auto parsed = allowurl::ParseUrl(base);
  if (parsed && site && (site->Scheme == "https" || site->Scheme == "http") &&
      !parsed->Host.empty() && !allowurl::isLoopback(site->Host)) {
    FUZZ_CHECK(allowurl::AllowString(policy, base));
  }
  return 0;
}
