#include "app/internal.hpp"

namespace orvanta::app {

std::string_view buildOS() { return "windows"; }

std::string_view fileManager() { return "explorer"; }

}  // namespace orvanta::app
