#include <cstdlib>
#include <string>

#include "base/files.hpp"
#include "store/internal.hpp"

namespace orvanta::store {

Result<std::filesystem::path> userConfigDir() {
  // A relative XDG_CONFIG_HOME is invalid and must be ignored.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return files::ToPath(xdg);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    return Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  }
  return files::ToPath(home) / ".config";
}

}  // namespace orvanta::store
