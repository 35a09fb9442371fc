// fake-java: a stand-in for a Java executable in tests. Its behaviour comes
// from a small key=value file beside the program file (see fake_java.hpp for
// the keys).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_java/platform.hpp"

namespace {

namespace fs = std::filesystem;
namespace fakejava = orvanta::fakejava;

struct Conf {
  std::vector<std::string> versionLines;
  std::string probe = "lines";  // lines, silent, garbage, hang
  int versionExit = 0;
  std::vector<std::string> gameLines;
  std::vector<std::string> gameErrLines;
  bool printArgs = true;
  bool printCwd = false;
  bool printStdin = false;
  bool stayUp = true;
  int gameExit = 0;
  int delayMs = 0;
};

void readConf(const fs::path& path, Conf& c) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "version_line") c.versionLines.push_back(value);
    if (key == "probe") c.probe = value;
    if (key == "version_exit") c.versionExit = std::atoi(value.c_str());
    if (key == "game_line") c.gameLines.push_back(value);
    if (key == "game_err_line") c.gameErrLines.push_back(value);
    if (key == "print_args") c.printArgs = value == "1";
    if (key == "print_cwd") c.printCwd = value == "1";
    if (key == "print_stdin") c.printStdin = value == "1";
    if (key == "delay_ms") c.delayMs = std::atoi(value.c_str());
    if (key == "game_exit") {
      c.stayUp = false;
      c.gameExit = std::atoi(value.c_str());
    }
  }
}

// The behaviour file beside the program file. Tests install a copy of the
// program per folder, so each copy finds its own.
Conf loadConf() {
  Conf c;
  fs::path self = fakejava::SelfPath();
  if (!self.empty()) readConf(self.parent_path() / "fake-java.conf", c);
  return c;
}

}  // namespace

int main() {
  Conf c = loadConf();
  const std::vector<std::string> args = fakejava::Args();
  bool probe = args.size() == 1 && args[0] == "-version";
  if (probe) {
    // Java prints its version on standard error.
    if (c.probe == "hang") fakejava::StayUp();
    if (c.probe == "garbage") std::fputs("\x01\xff\xfe garbage \x7f\n\x80\x81\n", stderr);
    if (c.probe == "lines") {
      for (const auto& l : c.versionLines) std::fprintf(stderr, "%s\n", l.c_str());
    }
    return c.versionExit;
  }
  if (c.printArgs) {
    for (const auto& a : args) std::printf("%s\n", a.c_str());
  }
  if (c.printCwd) {
    auto cwd = fs::current_path().u8string();
    std::printf("cwd: %s\n", reinterpret_cast<const char*>(cwd.c_str()));
  }
  if (c.printStdin) std::printf("stdin: %s\n", fakejava::StdinIsNull() ? "null" : "other");
  for (const auto& l : c.gameLines) std::printf("%s\n", l.c_str());
  std::fflush(stdout);
  for (const auto& l : c.gameErrLines) std::fprintf(stderr, "%s\n", l.c_str());
  std::fflush(stderr);
  if (c.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
  if (c.stayUp) fakejava::StayUp();
  return c.gameExit;
}
