// The fixture the app's tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "store/store.hpp"
#include "testing/fake_site/fake_site.hpp"
#include "testing/support/support.hpp"

namespace orvanta::app {

inline constexpr char kLoginPath[] = "/api/v1/auth/login";
inline constexpr char kRefreshPath[] = "/api/v1/auth/refresh";
inline constexpr char kLogoutPath[] = "/api/v1/auth/logout";
inline constexpr char kServersPath[] = "/api/v1/servers";
inline constexpr char kMemoryMessage[] = "память игры должна быть от 1024 до 8192 МБ с шагом 512";

inline std::string tokensBody(const std::string& access, const std::string& refresh) {
  return R"({"accessToken":")" + access + R"(","refreshToken":")" + refresh +
         R"(","expiresIn":900,"user":{"id":7,"login":"steve","email":"steve@example.org","role":"player"}})";
}

// A list whose entry leaves out most keys and adds one of its own.
inline constexpr char kServersBody[] =
    R"({"servers":[{"id":"p1","name":"Один","port":25565,"extra":true,)"
    R"("status":{"state":"online","playersOnline":3}}]})";

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = root_ / "home";
    std::filesystem::create_directories(home_);
    homeEnv_.emplace("ORVANTA_LAUNCHER_HOME", home_.string());
    dataEnv_.emplace("XDG_DATA_HOME", (root_ / "data").string());
    site_.On("POST", kLoginPath, orvanta::testing::Answer{.body = tokensBody("acc-1", "ref-1")});
    site_.On("POST", kRefreshPath, orvanta::testing::Answer{.body = tokensBody("acc-2", "ref-2")});
    site_.On("POST", kLogoutPath, orvanta::testing::Answer{.status = 204, .contentType = ""});
    site_.On("GET", kServersPath, orvanta::testing::Answer{.body = kServersBody});
  }

  // Settings that point at the fake site.
  void saveSettings(bool remember, int64_t memory = 0) {
    ASSERT_TRUE(store::SaveSettings(home_, {site_.Url(), "", "", remember, memory, false}));
  }
  void saveSecrets(const std::string& site, const std::string& microsoft) {
    ASSERT_TRUE(store::SaveSecrets(home_, site, microsoft));
  }
  store::Secrets secretsOnDisk() {
    auto s = store::LoadSecrets(home_);
    EXPECT_TRUE(s) << s.error().What();
    return s.value_or(store::Secrets{});
  }
  size_t count(const char* method, const char* path) { return site_.Requests(method, path).size(); }

  orvanta::testing::TempDir tmp_{"app-test"};
  std::filesystem::path root_ = tmp_.path;
  std::filesystem::path home_;
  std::optional<orvanta::testing::EnvVar> homeEnv_;
  std::optional<orvanta::testing::EnvVar> dataEnv_;
  orvanta::testing::FakeSite site_;
};

// The content of a "secrets.bin" holding these tokens that was written for
// another user (under `root`), so it does not open for this one.
std::string foreignSecrets(const std::filesystem::path& root, const std::string& site,
                           const std::string& microsoft);

// What the machine running the tests is, asked of the system itself: the
// words a request carries ("linux"/"windows"; "amd64", "arm64", "386").
struct HostWords {
  std::string os;
  std::string arch;
};
HostWords hostWords();

}  // namespace orvanta::app
