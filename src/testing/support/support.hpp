#pragma once

// Small helpers the tests share: a throwaway folder, whole-file reads and
// writes, permission bits, and environment variables set for one scope.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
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
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// The whole file; empty when it cannot be read.
inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file with `data`, making its parent folders first.
inline void WriteAll(const std::filesystem::path& p, std::string_view data) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

// The permission bits (07777) of a file, following links; 0 when it cannot be read.
inline unsigned FileMode(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::status(p, ec);
  if (ec || !std::filesystem::exists(st)) return 0;
  return static_cast<unsigned>(st.permissions()) & 07777;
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
