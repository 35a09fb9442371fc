#pragma once

// Small helpers the tests share: a throwaway folder, whole-file reads and
// writes, permission bits, and environment variables set for one scope.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/files.hpp"

namespace orvanta::testing {

// A fresh folder named <prefix>-XXXXXX under the test temp folder, removed with everything
// in it when it goes out of scope.
struct TempDir {
  std::filesystem::path path;

  explicit TempDir(std::string_view prefix = "orvanta") {
    std::filesystem::path base = ::testing::TempDir();
    if (base.empty()) base = std::filesystem::temp_directory_path();
    std::random_device rd;
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = std::string(prefix) + "-";
      for (int i = 0; i < 8; ++i) name += kChars[rd() % (sizeof kChars - 1)];
      std::error_code ec;
      // create_directory is false when the name is taken: try another.
      if (std::filesystem::create_directory(base / name, ec)) {
        path = base / name;
        return;
      }
      if (ec) throw std::runtime_error("mkdir " + (base / name).string() + ": " + ec.message());
    }
    throw std::runtime_error("no free temporary folder name under " + base.string());
  }
  // Not std::filesystem::remove_all: MinGW's loops forever on a file that a
  // stand-in game let go of while the folder was being removed.
  ~TempDir() { (void)orvanta::files::RemoveTree(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// The whole file; empty when it cannot be read.
inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The ".part" files of unfinished downloads anywhere under `root`.
inline std::vector<std::filesystem::path> PartFiles(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.path().extension() == ".part") out.push_back(e.path());
  }
  return out;
}

// Replaces the file with `data`, making its parent folders first.
inline void WriteAll(const std::filesystem::path& p, std::string_view data) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

// Removes `dir` with everything in it. Windows refuses while a process still
// holds a file there open, as a test's game writing its launch log does; such
// games end by themselves, so the removal is tried again until `within` has
// passed. Returns the last error.
inline std::error_code RemoveAllWhenFree(const std::filesystem::path& dir,
                                         std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  std::error_code ec;
  while (std::filesystem::remove_all(dir, ec), ec && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ec;
}

// Whether files keep Unix permission bits; Windows has access lists instead,
// so checks of FileMode hold only where this is true.
#ifdef _WIN32
inline constexpr bool kModeBits = false;
#else
inline constexpr bool kModeBits = true;
#endif

// The exit code a child process reports once process::Child::Kill ended it:
// 128 + SIGKILL on Linux; Windows has no signals.
#ifdef _WIN32
inline constexpr int kKilledExitCode = 1;
#else
inline constexpr int kKilledExitCode = 128 + 9;
#endif

// How late a woken wait may return. Far below the 30 s the waits under test
// would last if nothing woke them, and far above a woken wait's real latency
// (well under 1 ms natively; a round trip through wine's server each wake-up
// under wine), so that a loaded CI machine does not fail it.
inline constexpr std::chrono::milliseconds kWakeBound{2000};

// Makes `link` a symbolic link to `target` (a folder when `dir`). Windows
// grants links only with a privilege, and wine makes none: there a failure
// returns false so that the test can skip. Elsewhere a failure throws.
inline bool MakeSymlink(const std::filesystem::path& target, const std::filesystem::path& link,
                        bool dir = false) {
  std::error_code ec;
  if (dir) {
    std::filesystem::create_directory_symlink(target, link, ec);
  } else {
    std::filesystem::create_symlink(target, link, ec);
  }
  if (!ec) return true;
  if (!kModeBits) return false;
  throw std::filesystem::filesystem_error("symlink", target, link, ec);
}

// The permission bits (07777) of a file, following links; 0 when it cannot be read.
inline unsigned FileMode(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::status(p, ec);
  if (ec || !std::filesystem::exists(st)) return 0;
  return static_cast<unsigned>(st.permissions()) & 07777;
}

// Polls `done` every millisecond until it holds or `limit` passes, and says
// whether it held: for states of a library that offers no way to wait on
// them. Never an unbounded spin that hangs a test until CTest's time-out.
template <class Pred>
bool WaitUntil(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// True once the file at `path` has any bytes: a started program's first
// line, say.
inline bool HasOutput(const std::filesystem::path& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return !ec && n > 0;
}

// Sets (or, with nullopt, removes) an environment variable until the end of
// the scope, then puts back what was there.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(name, value);
  }
  ~EnvVar() { set(name_, old_); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  static void set(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // An empty value removes the variable there.
    ::_putenv_s(name, value ? value->c_str() : "");
#else
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
#endif
  }

  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace orvanta::testing
