#include "app/internal.hpp"

namespace orvanta::app {

std::string_view buildOS() { return "windows"; }

std::string_view fileManager() { return "explorer"; }

// explorer exits with 1 also when it opened the folder: its code tells
// nothing, only a failure to start it does.
bool openerFailed(int) { return false; }

}  // namespace orvanta::app
