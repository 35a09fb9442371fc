// URLs read by libcurl's own parser, so that what is checked is what is
// fetched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta::url {

// The parts of an absolute URL; an absent part is empty.
struct Parts {
  std::string Scheme;  // lower case
  std::string User;
  std::string Password;
  std::string Options;  // login options ("user;options:password")
  std::string Host;     // as libcurl gives it: an IPv6 literal in brackets
  std::string ZoneId;   // of an IPv6 literal
  std::string Port;     // the scheme's default port when none is written
};

// Parses `text` with libcurl (any scheme). Nullopt for text libcurl refuses,
// text without a scheme, and text holding a NUL byte, which every C
// interface would cut short.
std::optional<Parts> Parse(std::string_view text);

}  // namespace orvanta::url
