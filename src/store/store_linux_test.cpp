// The store on Linux: the XDG folders, the key file that protects the
// secrets, and writes that fail on a full disk.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/store.hpp"
#include "store/store_test.hpp"
#include "testing/support/support.hpp"

namespace orvanta::store {
namespace {

namespace fs = std::filesystem;
using orvanta::testing::EnvVar;
using orvanta::testing::ReadAll;
using orvanta::testing::WriteAll;

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST_F(StoreTest, HomeFallsBackToConfigFolder) {
  EnvVar unset("ORVANTA_LAUNCHER_HOME", std::nullopt);
  {
    EnvVar xdg("XDG_CONFIG_HOME", (root_ / "cfg").string());
    auto home = Home();
    ASSERT_TRUE(home) << home.error().What();
    EXPECT_EQ(*home, root_ / "cfg" / "Orvanta");
    EXPECT_TRUE(fs::is_directory(*home));
  }
  {
    EnvVar xdg("XDG_CONFIG_HOME", std::nullopt);
    EnvVar h("HOME", (root_ / "user").string());
    auto home = Home();
    ASSERT_TRUE(home) << home.error().What();
    EXPECT_EQ(*home, root_ / "user" / ".config" / "Orvanta");
  }
  {
    EnvVar xdg("XDG_CONFIG_HOME", std::nullopt);
    EnvVar h("HOME", std::nullopt);
    auto home = Home();
    ASSERT_FALSE(home);
    EXPECT_EQ(home.error().What(), "neither $XDG_CONFIG_HOME nor $HOME are defined");
  }
}

// A write that runs out of room (here: the file size limit) fails and leaves
// the file that was there before untouched.
TEST_F(StoreTest, FailedWritesKeepTheSavedFiles) {
  ASSERT_TRUE(SaveSettings(home_, {"https://a.test", "/j8", "", true, 2048, false}));
  ASSERT_TRUE(SaveSecrets(home_, "site-refresh", "ms-refresh"));
  std::string settingsBefore = ReadAll(home_ / "launcher.json");
  std::string secretsBefore = ReadAll(home_ / "secrets.bin");

  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit tiny = old;
  tiny.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto st1 = SaveSettings(home_, {"https://b.test", "/other", "/x", false, 4096, true});
  auto st2 = SaveSecrets(home_, "new-site-refresh", "new-ms-refresh");
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(st1);
  EXPECT_FALSE(st2);
  EXPECT_EQ(ReadAll(home_ / "launcher.json"), settingsBefore);
  EXPECT_EQ(ReadAll(home_ / "secrets.bin"), secretsBefore);
  auto secrets = LoadSecrets(home_);
  ASSERT_TRUE(secrets) << secrets.error().What();
  EXPECT_EQ(secrets->RefreshToken, "site-refresh");
  EXPECT_EQ(std::distance(fs::directory_iterator(home_), fs::directory_iterator()), 2)
      << "no temporary file is left behind";
}

// Data protected under another user's key (another key folder) does not open.
TEST_F(StoreTest, ForeignSecretsFailToLoad) {
  {
    EnvVar other("XDG_DATA_HOME", (root_ / "other-user").string());
    ASSERT_TRUE(SaveSecrets(home_, "site-refresh", ""));
    ASSERT_TRUE(fs::exists(root_ / "other-user" / "orvanta" / "user.key"));
  }
  auto s = LoadSecrets(home_);
  ASSERT_FALSE(s);
  EXPECT_FALSE(fs::exists(keyFile())) << "opening must not create a key";
  // Once this user has a key of its own, the foreign file still fails.
  ASSERT_TRUE(protect("x"));
  EXPECT_FALSE(LoadSecrets(home_));
}

TEST_F(StoreTest, KeyIsCreatedOnceWithOwnerOnlyAccess) {
  auto a = protect("data");
  ASSERT_TRUE(a) << a.error().What();
  ASSERT_TRUE(fs::exists(keyFile()));
  EXPECT_EQ(modeOf(keyFile()), 0600u);
  EXPECT_EQ(fs::file_size(keyFile()), 32u);
  std::string key = ReadAll(keyFile());
  auto b = protect("data");
  ASSERT_TRUE(b);
  EXPECT_EQ(ReadAll(keyFile()), key);
  EXPECT_NE(*a, *b) << "each protection uses a fresh nonce";
  EXPECT_EQ(unprotect(*a).value_or("?"), "data");
  EXPECT_EQ(unprotect(*b).value_or("?"), "data");
  EXPECT_EQ(
      std::distance(fs::directory_iterator(keyFile().parent_path()), fs::directory_iterator()), 1);
}

// The key folder follows the same XDG rules as the configuration folder.
TEST_F(StoreTest, KeyFolderFromTheEnvironment) {
  struct Case {
    std::string name;
    std::optional<std::string> xdg;
    fs::path want;
  };
  std::vector<Case> cases = {
      {"absolute XDG_DATA_HOME", (root_ / "xdg").string(), root_ / "xdg" / "orvanta" / "user.key"},
      {"unset", std::nullopt, root_ / "user" / ".local" / "share" / "orvanta" / "user.key"},
      {"relative is ignored", "rel/data",
       root_ / "user" / ".local" / "share" / "orvanta" / "user.key"},
  };
  EnvVar h("HOME", (root_ / "user").string());
  for (const auto& c : cases) {
    EnvVar xdg("XDG_DATA_HOME", c.xdg);
    auto sealed = protect("x");
    ASSERT_TRUE(sealed) << c.name << ": " << sealed.error().What();
    EXPECT_TRUE(fs::exists(c.want)) << c.name;
    fs::remove(c.want);
  }
  EnvVar xdg("XDG_DATA_HOME", std::nullopt);
  EnvVar noHome("HOME", std::nullopt);
  auto r = protect("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "neither $XDG_DATA_HOME nor $HOME are defined");
}

// A key that can never be used fails the save that finds it, is kept aside
// under another name, and gives way to a fresh key at the next save.
TEST_F(StoreTest, UnusableKeyFailsOnceAndIsReplaced) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> damage;
    std::string kept;  // the content of what was moved aside ("" for a folder)
  };
  const std::vector<Case> cases = {
      {"too short", [](const fs::path& k) { WriteAll(k, "short"); }, "short"},
      {"too long", [](const fs::path& k) { WriteAll(k, std::string(33, 'k')); },
       std::string(33, 'k')},
      {"empty", [](const fs::path& k) { WriteAll(k, ""); }, ""},
      {"a folder", [](const fs::path& k) { fs::create_directories(k / "inside"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = keyFile().parent_path();
    fs::remove_all(dir);
    fs::create_directories(dir);
    c.damage(keyFile());

    auto first = SaveSecrets(home_, "site-refresh", "");
    ASSERT_FALSE(first);
    EXPECT_NE(first.error().What().find("moved aside"), std::string::npos) << first.error().What();
    EXPECT_FALSE(fs::exists(home_ / "secrets.bin"));
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(dir)) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].filename().string().starts_with("user.key.damaged-")) << aside[0];
    if (fs::is_directory(aside[0])) {
      EXPECT_TRUE(fs::exists(aside[0] / "inside")) << "a folder is moved whole";
    } else {
      EXPECT_EQ(ReadAll(aside[0]), c.kept);
    }

    ASSERT_TRUE(SaveSecrets(home_, "site-refresh", ""));
    EXPECT_EQ(fs::file_size(keyFile()), 32u);
    auto loaded = LoadSecrets(home_);
    ASSERT_TRUE(loaded) << loaded.error().What();
    EXPECT_EQ(loaded->RefreshToken, "site-refresh");
    fs::remove(home_ / "secrets.bin");
  }
}

}  // namespace
}  // namespace orvanta::store
