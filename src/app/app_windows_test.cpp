// The App on Windows: secrets the data protection API sealed under other
// terms than the launcher's.
#include <windows.h>

#include <gtest/gtest.h>
#include <wincrypt.h>

#include <string>

#include "app/app_test.hpp"
#include "app/internal.hpp"
#include "base/json.hpp"

namespace orvanta::app {

namespace fs = std::filesystem;

std::string foreignSecrets(const fs::path&, const std::string& site, const std::string& microsoft) {
  // What another program (or user) sealed: other entropy than none.
  std::string plain =
      json::Dump(json::Json{{"refreshToken", site}, {"microsoftRefresh", microsoft}});
  std::string entropy = "another program";
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(plain.data())};
  DATA_BLOB extra{static_cast<DWORD>(entropy.size()), reinterpret_cast<BYTE*>(entropy.data())};
  DATA_BLOB out{};
  EXPECT_TRUE(CryptProtectData(&in, nullptr, &extra, nullptr, nullptr, 0, &out));
  std::string sealed(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return sealed;
}

HostWords hostWords() {
  // The processor as this process sees it (a 64-bit program under wine or
  // Windows sees its own).
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return {"windows", "amd64"};
    case PROCESSOR_ARCHITECTURE_ARM64:
      return {"windows", "arm64"};
    case PROCESSOR_ARCHITECTURE_INTEL:
      return {"windows", "386"};
    default:
      return {"windows", "unknown " + std::to_string(info.wProcessorArchitecture)};
  }
}

namespace {

TEST(Platform, WindowsWords) {
  EXPECT_EQ(buildOS(), "windows");
  EXPECT_EQ(fileManager(), "explorer");
}

}  // namespace
}  // namespace orvanta::app
