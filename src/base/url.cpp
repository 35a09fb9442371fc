/*
 * Splits an absolute URL into its parts with libcurl's URL API, copying each part into a string of
 * its own so that nothing refers to the handle once parsing ends.
 */
#include "base/url.hpp"

#include <curl/curl.h>

#include <memory>

#include "base/text.hpp"

namespace orvanta::url {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The part, or empty when it is absent.
std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* p = nullptr;
  std::string out;
  // libcurl allocates the text it hands out, so it is copied here and then released with
  // curl_free.
  if (curl_url_get(u, which, &p, flags) == CURLUE_OK && p != nullptr) out = p;
  curl_free(p);
  return out;
}

}  // namespace

std::optional<Parts> Parse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  const std::string s(text);
  if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  Parts p;
  p.Scheme = text::AsciiLower(part(u.get(), CURLUPART_SCHEME));
  if (p.Scheme.empty()) return std::nullopt;
  p.User = part(u.get(), CURLUPART_USER);
  p.Password = part(u.get(), CURLUPART_PASSWORD);
  p.Options = part(u.get(), CURLUPART_OPTIONS);
  p.Host = part(u.get(), CURLUPART_HOST);
  p.ZoneId = part(u.get(), CURLUPART_ZONEID);
  p.Port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return p;
}

}  // namespace orvanta::url
