// Path helpers of the manifest checks, open to tests.
#pragma once

#include <string>
#include <string_view>

namespace orvanta::manifest {

// The text from the last '.' of the last '/'-separated element; empty when
// that element has none.
std::string extension(std::string_view path);

// Lexical cleaning of a '/'-separated path: repeated '/' collapse, "."
// elements go, an element followed by ".." goes with it (leading ".." stay),
// a trailing '/' goes, and an empty result is ".".
std::string cleanPath(std::string_view path);

}  // namespace orvanta::manifest
