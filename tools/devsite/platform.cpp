/*
 * Looks up the file names of a demo platform in a fixed table. The match is exact and
 * case-sensitive, and the returned copy stays valid because its views point at string literals.
 */
#include "devsite/platform.hpp"

namespace orvanta::devsite {

namespace {

constexpr DemoPlatform kPlatforms[] = {
    {.os = "linux",
     .java = "java",
     .nativesJar = "lwjgl-natives-linux.jar",
     .nativeLib = "linux/x64/org/lwjgl/liblwjgl.so",
     .nativeGlLib = "linux/x64/org/lwjgl/opengl/liblwjgl_opengl.so"},
    {.os = "windows",
     .java = "java.exe",
     .nativesJar = "lwjgl-natives-windows.jar",
     .nativeLib = "windows/x64/org/lwjgl/lwjgl.dll",
     .nativeGlLib = "windows/x64/org/lwjgl/opengl/lwjgl_opengl.dll"},
};

}  // namespace

std::optional<DemoPlatform> PlatformNamed(std::string_view os) {
  for (const DemoPlatform& p : kPlatforms) {
    if (p.os == os) return p;
  }
  return std::nullopt;
}

}  // namespace orvanta::devsite
