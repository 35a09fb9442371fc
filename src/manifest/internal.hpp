// Path helpers of the manifest checks, open to tests.
#pragma once

#include <string>
#include <string_view>

namespace orvanta::manifest {

// The text from the last '.' of the last '/'-separated element; empty when
// that element has none.
std::string extension(std::string_view path);

}  // namespace orvanta::manifest
