/*
 * Picks the linux table entry, which must exist to be dereferenced.
 */
#include "devsite/platform.hpp"

namespace orvanta::devsite {

DemoPlatform ThisPlatform() { return *PlatformNamed("linux"); }

}  // namespace orvanta::devsite
