// The App's platform edge, open to tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/process.hpp"

namespace orvanta::app {

// The words of the platform the launcher is built for, as the connect
// request carries them: "linux" or "windows"; "amd64", "arm64" or "386".
std::string_view buildOS();
std::string_view buildArch();

// The file manager: "xdg-open" on Linux, "explorer" on Windows.
std::string_view fileManager();

// True when the file manager's exit code says it opened nothing.
bool openerFailed(int exitCode);

// Starts the file manager with the folder as its single argument, without a
// shell, and waits at most `grace` for it: one that ends by then with a
// failing code is an error naming the folder, so the player can open it by
// hand; one still running is not waited for.
Result<process::Child> openFolder(const Context& ctx, const std::filesystem::path& folder,
                                  std::chrono::milliseconds grace);

}  // namespace orvanta::app
