// fake-java: a small real program that stands in for a Java executable.
//
// Started with the single argument "-version" it answers a version probe:
// it prints the version lines it is given on standard error (as Java does),
// prints nothing, prints garbage, or hangs (at once or after the lines). Started with any other
// arguments it plays a game: it prints its arguments one per line on standard output, then the
// given lines, and stays up until killed or exits with a given code.
//
// Its behaviour file is "fake-java.conf" beside the program file, so each
// installed copy has its own. One key=value per line:
//   version_line=TEXT   a line of the -version answer (repeatable)
//   probe=lines|silent|garbage|hang|lines_hang (the lines, then hangs)
//   version_exit=N      exit code of the -version answer
//   print_args=0|1      print the game arguments (default 1)
//   print_cwd=1         print "cwd: DIR"
//   print_stdin=1       print "stdin: null" when standard input is the null device
//   args_file=PATH      also write the game arguments, one per line, to PATH (UTF-8)
//   game_line=TEXT      a line on standard output after the arguments (repeatable)
//   game_err_line=TEXT  a line on standard error after those (repeatable)
//   delay_ms=N          wait before staying up or exiting
//   game_exit=N         exit with N; without it the game stays up
//
// Tests link orvanta_fake_java, which builds the program first and knows its
// path (FakeJavaProgram).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace orvanta::testing {

enum class Probe { Lines, Silent, Garbage, Hang, LinesThenHang };

struct FakeJava {
  std::vector<std::string> versionLines{};  // see VersionLines
  Probe probe = Probe::Lines;
  int versionExit = 0;
  bool printArgs = true;
  bool printCwd = false;
  bool printStdin = false;
  std::string argsFile{};  // see args_file
  std::vector<std::string> gameLines{};
  std::vector<std::string> gameErrLines{};
  int delayMs = 0;
  std::optional<int> gameExit{};  // empty: the game stays up
};

// The built fake-java program.
std::filesystem::path FakeJavaProgram();

// The -version answer of a typical OpenJDK of this major (8 gives "1.8.0_392").
std::vector<std::string> VersionLines(int major);

// The text of the behaviour file.
std::string FakeJavaConf(const FakeJava& behaviour);

// Copies the program into `dir` as `name` (mode 0755) and writes its
// behaviour file beside it; returns the copy's path.
Result<std::filesystem::path> InstallFakeJava(const std::filesystem::path& dir,
                                              const FakeJava& behaviour,
                                              const std::string& name = "java");

}  // namespace orvanta::testing
