// Helpers shared by the launch files, open to tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvanta::mclaunch {}  // namespace orvanta::mclaunch
