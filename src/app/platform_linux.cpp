#include "app/internal.hpp"

namespace orvanta::app {

std::string_view buildOS() { return "linux"; }

std::string_view fileManager() { return "xdg-open"; }

}  // namespace orvanta::app
