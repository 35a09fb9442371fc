/*
 * Puts a configured copy of the fake Java program into a folder. InstallFakeJava() copies the
 * built program and writes the text from FakeJavaConf() beside it, where that copy looks for it
 * when it starts. VersionLines() supplies realistic text for the behaviour's version answer.
 */
#include "testing/fake_java/fake_java.hpp"

#include <fstream>
#include <system_error>

namespace orvanta::testing {

namespace fs = std::filesystem;

fs::path FakeJavaProgram() { return FAKE_JAVA_PROGRAM; }

std::vector<std::string> VersionLines(int major) {
  // Major 8 keeps the old 1.x numbering; other majors lead with the number itself, so 17 gives
  // "17.0.2".
  std::string v = major == 8 ? "1.8.0_392" : std::to_string(major) + ".0.2";
  return {"openjdk version \"" + v + "\" 2024-01-16",
          "OpenJDK Runtime Environment (build " + v + "+8)",
          "OpenJDK 64-Bit Server VM (build " + v + "+8, mixed mode, sharing)"};
}

std::string FakeJavaConf(const FakeJava& b) {
  // Indexed by the value of Probe, so the order must match the enum: Probe::Garbage is 2 and picks
  // "garbage".
  static const char* const probes[] = {"lines", "silent", "garbage", "hang", "lines_hang"};
  std::string out;
  for (const auto& l : b.versionLines) out += "version_line=" + l + "\n";
  out += std::string("probe=") + probes[static_cast<int>(b.probe)] + "\n";
  out += "version_exit=" + std::to_string(b.versionExit) + "\n";
  out += std::string("print_args=") + (b.printArgs ? "1" : "0") + "\n";
  if (b.printCwd) out += "print_cwd=1\n";
  if (b.printStdin) out += "print_stdin=1\n";
  if (!b.argsFile.empty()) out += "args_file=" + b.argsFile + "\n";
  for (const auto& l : b.gameLines) out += "game_line=" + l + "\n";
  for (const auto& l : b.gameErrLines) out += "game_err_line=" + l + "\n";
  if (b.delayMs > 0) out += "delay_ms=" + std::to_string(b.delayMs) + "\n";
  // An exit code of 0 is written too, since the mere presence of this key ends the game.
  if (b.gameExit) out += "game_exit=" + std::to_string(*b.gameExit) + "\n";
  return out;
}

Result<fs::path> InstallFakeJava(const fs::path& dir, const FakeJava& behaviour,
                                 const std::string& name) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail("fake-java: " + dir.string() + ": " + ec.message());
  fs::path target = dir / name;
  fs::copy_file(FakeJavaProgram(), target, fs::copy_options::overwrite_existing, ec);
  if (ec) return Fail("fake-java: " + target.string() + ": " + ec.message());
  fs::permissions(target, fs::perms(0755), ec);
  if (ec) return Fail("fake-java: " + target.string() + ": " + ec.message());
  std::ofstream conf(dir / "fake-java.conf", std::ios::trunc);
  conf << FakeJavaConf(behaviour);
  // Closing flushes the text, so the check below also catches a write that fails only then.
  conf.close();
  if (!conf) return Fail("fake-java: cannot write " + (dir / "fake-java.conf").string());
  return target;
}

}  // namespace orvanta::testing
