#include "app/internal.hpp"

namespace orvanta::app {

std::string_view buildOS() { return "linux"; }

std::string_view fileManager() { return "xdg-open"; }

// xdg-open exits non-zero when it found no way to open the folder (3: no
// file manager, "no method available").
bool openerFailed(int exitCode) { return exitCode != 0; }

}  // namespace orvanta::app
