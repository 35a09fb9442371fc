// Helpers shared by the launch files, open to tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvanta::mclaunch {

// `dir` joined with a manifest path ('/' or '\' separated): the path must pass
// manifest::SafeRelative (its error is returned unchanged) and the cleaned
// result must stay inside `dir`.
Result<std::filesystem::path> joinInside(const std::filesystem::path& dir, std::string_view rel);

// Lexical cleaning of a '/'-separated path: repeated '/' collapse, "."
// elements go, ".." removes the element before it (at a leading '/' it is
// dropped, elsewhere leading ".." stay), a trailing '/' goes, and an empty
// result is ".".
std::string cleanSlashed(std::string_view path);

}  // namespace orvanta::mclaunch
