// Win32 error reporting shared by the Windows sources of base.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvanta::files {

// "op path: reason" for a Win32 error code (GetLastError), kind NotFound for
// a missing file or folder. The reason is the system's own message.
Error FromWinError(std::string_view op, const std::filesystem::path& path, unsigned long code);

// UTF-16 for the wide Win32 calls; invalid UTF-8 becomes U+FFFD.
std::wstring Widen(std::string_view utf8);

}  // namespace orvanta::files
