// Platform pieces of the store, one file per system.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace orvanta::store {

// The per-user configuration folder: %AppData% on Windows; $XDG_CONFIG_HOME,
// else ~/.config, elsewhere.
Result<std::filesystem::path> userConfigDir();

// Linux only: the folder an XDG variable (`var`) names when it holds an
// absolute path, else $HOME joined with `underHome`.
Result<std::filesystem::path> xdgDir(const char* var, const std::filesystem::path& underHome);

}  // namespace orvanta::store
