// Platform pieces of the store, one file per system.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace orvanta::store {

// The per-user configuration folder: %AppData% on Windows; $XDG_CONFIG_HOME,
// else ~/.config, elsewhere.
Result<std::filesystem::path> userConfigDir();

}  // namespace orvanta::store
