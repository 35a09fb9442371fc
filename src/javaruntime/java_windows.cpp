// Java on Windows: "java.exe", the vendors' folders under Program Files and PATH.
#include <windows.h>

#include <cstdlib>
#include <system_error>

#include "base/files.hpp"
#include "javaruntime/internal.hpp"

namespace orvanta::javaruntime {

namespace fs = std::filesystem;

std::string executableName() { return "java.exe"; }

std::vector<fs::path> installFolders() {
  return {files::ToPath("C:\\Program Files\\Eclipse Adoptium"),
          files::ToPath("C:\\Program Files\\Java"), files::ToPath("C:\\Program Files\\Microsoft"),
          files::ToPath("C:\\Program Files\\Amazon Corretto")};
}

// With no extra markers, matchesMajor relies on its common names such as "jdk-17" here.
std::vector<std::string> platformMarkers(int) { return {}; }

fs::path lookPath(std::string_view name, std::string_view searchPath) {
  size_t start = 0;
  while (start <= searchPath.size()) {
    size_t end = searchPath.find(';', start);
    if (end == std::string_view::npos) end = searchPath.size();
    std::string_view dir = searchPath.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    fs::path p = files::ToPath(dir) / files::ToPath(name);
    std::error_code ec;
    // The absolute test drops relative elements, including drive-relative ones such as "C:tools",
    // which depend on the current folder. The error code keeps an unreadable element from
    // throwing, so the search moves on.
    if (p.is_absolute() && fs::is_regular_file(p, ec)) return p;
  }
  return {};
}

std::string environmentSearchPath() {
  // With no buffer the call returns the size needed including the terminating NUL, and 0 when the
  // variable is missing.
  DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (n == 0) return "";
  std::wstring w(n, L'\0');
  n = GetEnvironmentVariableW(L"PATH", w.data(), n);
  // The second call returns the length without the NUL: a 10-character PATH gives 11, then 10, so
  // this drops the terminator.
  w.resize(n);
  return files::FromPath(fs::path(w));
}

// Windows keeps no Unix permission bits.
void applyMode(const fs::path&, uint32_t, bool) {}

}  // namespace orvanta::javaruntime
