/*
 * Supplies the Windows class path separator and conversion to local time.
 */
#include <ctime>

#include "mclaunch/internal.hpp"

namespace orvanta::mclaunch {

char pathListSeparator() { return ';'; }

std::tm localTime(std::time_t t) {
  std::tm out{};
  localtime_s(&out, &t);
  return out;
}

}  // namespace orvanta::mclaunch
