// Which download addresses may be fetched. A Policy names the trusted hosts;
// Allow and AllowString answer for one URL. ForBase builds the policy of a
// connect run from the community site's address: only the site's own host.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::allowurl {

struct Policy {
  // Hosts trusted besides the built-in list, compared after turning each to
  // lower case; never with a port.
  std::vector<std::string> ExtraHosts;
  bool AllowLoopback = false;   // loopback hosts may pass, over plain http only
  bool OnlyExtra = false;       // the built-in host list is not consulted
  bool AllowPlainHTTP = false;  // "http" may pass for hosts of ExtraHosts
};

// The parts of a URL the policy looks at.
struct ParsedUrl {
  std::string Scheme;  // lower case
  // Host name without port and without the brackets of an IPv6 literal; an
  // IPv6 zone stays attached as "addr%zone". Not yet lower-cased.
  std::string Host;
};

// Parses an absolute URL with libcurl's parser, the one that later fetches it.
// Text that does not parse, or has no scheme, gives nullopt.
std::optional<ParsedUrl> ParseUrl(std::string_view text);

bool Allow(const Policy& policy, const ParsedUrl& url);
// False for text that does not parse as a URL.
bool AllowString(const Policy& policy, std::string_view url);

// The policy of a site address: only the site's host (any port), over https,
// or also http when the site itself uses http; any loopback host over http
// when the site is on loopback. A site address that does not parse, or has no
// host, gives a policy that refuses every URL.
Policy ForBase(std::string_view base);

}  // namespace orvanta::allowurl
