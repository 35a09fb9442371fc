// Child processes started from an argument vector, never through a shell.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace orvanta::process {

struct Invocation {
  std::filesystem::path program;  // run as given; a bare name is looked up in PATH
  std::vector<std::string> args;  // arguments after the program name
  std::filesystem::path dir;      // working folder; empty: the caller's
  // stdout and stderr both go here, appended (created 0600 when missing).
  // Empty: both go to the null device. Standard input is always the null device.
  std::filesystem::path output;
};

// A started child. Copies share the child; Wait and Kill may be called from
// different threads.
class Child {
 public:
  int Pid() const;
  // Waits for exit and returns the exit code (128 + signal number when killed
  // by a signal). Later calls return the same code. Ends early with the
  // context's error when the context is done first; the child keeps running.
  Result<int> Wait(const Context& ctx = Context::Background()) const;
  // Sends SIGKILL unless the child was already reaped.
  void Kill() const;
  // True once the child has exited (without reaping it).
  bool Exited() const;

  struct State;
  explicit Child(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// Starts the child. Failing to find or execute the program is an error.
Result<Child> Start(const Invocation& inv);

struct Captured {
  int exitCode = 0;
  std::string output;  // stdout and stderr, interleaved as written
  // Set when the child was killed because the context ended or `timeout`
  // passed (Canceled or DeadlineExceeded); `output` holds what it printed.
  std::optional<Error> stopped;
};

// Runs to completion capturing stdout+stderr (at most `maxOutput` bytes kept).
// The child is killed when the context is done or `timeout` passes. Only a
// failure to start (or to wait) is an error.
Result<Captured> Run(const Context& ctx, const Invocation& inv, std::chrono::milliseconds timeout,
                     size_t maxOutput = 1 << 20);

}  // namespace orvanta::process
