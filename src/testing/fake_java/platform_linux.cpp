/*
 * Answers fake-java's questions about its own process on Linux, mostly from /proc, so main() needs
 * no argc or argv.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "testing/fake_java/platform.hpp"

namespace orvanta::fakejava {

std::filesystem::path SelfPath() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self;
}

std::vector<std::string> Args() {
  // NUL-separated, the program name first.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all(std::istreambuf_iterator<char>(in), {});
  std::vector<std::string> args;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    // Empty arguments are kept: "java\0a\0\0" gives "java", "a" and "".
    args.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

void StayUp() {
  // pause() returns after a handled signal, hence the loop.
  for (;;) pause();
}

bool StdinIsNull() {
  struct stat in {
  }, null{};
  // st_rdev identifies a device only for device files, so the file type is checked before the
  // comparison.
  return fstat(0, &in) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(in.st_mode) &&
         in.st_rdev == null.st_rdev;
}

}  // namespace orvanta::fakejava
