/*
 * Picks a per-user folder from environment variables: an absolute XDG path wins, otherwise the
 * caller's subfolder is appended to $HOME.
 */
#include <cstdlib>
#include <string>

#include "base/files.hpp"
#include "store/internal.hpp"

namespace orvanta::store {

Result<std::filesystem::path> xdgDir(const char* var, const std::filesystem::path& underHome) {
  // A relative XDG path is invalid and must be ignored.
  const char* xdg = std::getenv(var);
  // An empty value fails the slash test too, so it falls back to $HOME like an unset one.
  if (xdg != nullptr && xdg[0] == '/') return files::ToPath(xdg);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    return Fail(std::string("neither $") + var + " nor $HOME are defined");
  }
  return files::ToPath(home) / underHome;
}

Result<std::filesystem::path> userConfigDir() { return xdgDir("XDG_CONFIG_HOME", ".config"); }

}  // namespace orvanta::store
