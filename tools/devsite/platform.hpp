// The platform a demo build is made for: its Java runtime and native
// libraries are that platform's.
#pragma once

#include <optional>
#include <string_view>

namespace orvanta::devsite {

struct DemoPlatform {
  std::string_view os;           // the manifest's runtime "os"
  std::string_view java;         // the runtime's program under bin/
  std::string_view nativesJar;   // the natives archive under natives/
  std::string_view nativeLib;    // one library inside it
  std::string_view nativeGlLib;  // another
};

// The platform devsite was built for.
DemoPlatform ThisPlatform();

// A platform by its manifest name ("linux", "windows"), or nullopt.
std::optional<DemoPlatform> PlatformNamed(std::string_view os);

}  // namespace orvanta::devsite
