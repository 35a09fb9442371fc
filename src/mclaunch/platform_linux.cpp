#include <ctime>

#include "mclaunch/internal.hpp"

namespace orvanta::mclaunch {

// Java on Linux reads no other separator in -cp.
char pathListSeparator() { return ':'; }

std::tm localTime(std::time_t t) {
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

}  // namespace orvanta::mclaunch
