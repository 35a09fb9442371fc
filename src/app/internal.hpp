// The App's platform edge, open to tests.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "base/process.hpp"

namespace orvanta::app {

// The words of the platform the launcher is built for, as the connect
// request carries them: "linux" or "windows"; "amd64", "arm64" or "386".
std::string_view buildOS();
std::string_view buildArch();

// The file manager: "xdg-open" on Linux, "explorer" on Windows.
std::string_view fileManager();

// Starts the file manager with the folder as its single argument, without a
// shell and without waiting for it. Only a failure to start is an error.
Result<process::Child> openFolder(const std::filesystem::path& folder);

}  // namespace orvanta::app
