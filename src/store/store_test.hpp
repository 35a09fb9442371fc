// The fixture the store's tests share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "testing/support/support.hpp"

namespace orvanta::store {

inline constexpr char kSite[] = "https://site.test";

// Every test gets its own home and, on Linux, key folder; nothing touches the
// real ones.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = root_ / "home";
    std::filesystem::create_directories(home_);
    homeEnv_.emplace("ORVANTA_LAUNCHER_HOME", home_.string());
    dataEnv_.emplace("XDG_DATA_HOME", (root_ / "data").string());
  }
  std::filesystem::path keyFile() const { return root_ / "data" / "orvanta" / "user.key"; }

  orvanta::testing::TempDir tmp_{"store-test"};
  std::filesystem::path root_ = tmp_.path;
  std::filesystem::path home_;
  std::optional<orvanta::testing::EnvVar> homeEnv_;
  std::optional<orvanta::testing::EnvVar> dataEnv_;
};

}  // namespace orvanta::store
