// Pieces of the URL policy that tests look at directly.
#pragma once

#include <span>
#include <string_view>

namespace orvanta::allowurl {

// The public hosts trusted over https unless a policy sets OnlyExtra.
std::span<const std::string_view> builtinHosts();

// True for "localhost" and literal loopback addresses (127.0.0.0/8, its
// IPv4-mapped IPv6 form, ::1). `host` is already in lower case.
bool isLoopback(std::string_view host);

}  // namespace orvanta::allowurl
