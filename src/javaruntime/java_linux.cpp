// Java on Linux: "java", the distributions' JVM folders and PATH.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/files.hpp"
#include "javaruntime/internal.hpp"

namespace orvanta::javaruntime {

namespace fs = std::filesystem;

std::string executableName() { return "java"; }

// The candidates function looks only at direct children of each root, which is why /opt/java and
// /opt/jdk are listed beside /opt.
std::vector<fs::path> installFolders() {
  return {"/usr/lib/jvm", "/usr/lib64/jvm", "/usr/java", "/opt", "/opt/java", "/opt/jdk"};
}

std::vector<std::string> platformMarkers(int major) {
  // Debian/Ubuntu "java-17-openjdk-amd64", Fedora "java-17-openjdk" and
  // "java-1.8.0-openjdk", Adoptium's packages "temurin-17-jdk-amd64".
  std::vector<std::string> m = {fmt::format("java-{}-", major), fmt::format("temurin-{}-", major)};
  // Java 8 also goes by its old number, and this marker has no closing hyphen, unlike "java-17-",
  // whose hyphen keeps "java-170-" from matching.
  if (major == 8) m.push_back("java-1.8.0");
  return m;
}

fs::path lookPath(std::string_view name, std::string_view searchPath) {
  size_t start = 0;
  // For "/a:/b" the start moves 0, 3, 6 and the loop ends past size 5; an empty list gives one
  // empty element, which is skipped.
  while (start <= searchPath.size()) {
    size_t end = searchPath.find(':', start);
    if (end == std::string_view::npos) end = searchPath.size();
    std::string_view dir = searchPath.substr(start, end - start);
    start = end + 1;
    // An empty or relative element would name the current folder's programs.
    if (dir.empty() || dir.front() != '/') continue;
    fs::path p = files::ToPath(dir) / files::ToPath(name);
    struct stat st {};
    // stat follows links, so a linked java counts if its target is a regular file with an execute
    // bit for anyone.
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) return p;
  }
  return {};
}

std::string environmentSearchPath() {
  const char* p = std::getenv("PATH");
  return p != nullptr ? p : "";
}

void applyMode(const fs::path& file, uint32_t mode, bool inBin) {
  if (mode == 0) mode = inBin ? 0755 : 0644;
  std::error_code ec;
  fs::permissions(file, fs::perms(mode & 0777), ec);
}

}  // namespace orvanta::javaruntime
