// The App on Linux: secrets sealed under another user's key, and a start-up
// held inside its read of the secrets by a FIFO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/app_test.hpp"
#include "app/internal.hpp"
#include "testing/support/support.hpp"

namespace orvanta::app {

namespace fs = std::filesystem;

std::string foreignSecrets(const fs::path& root, const std::string& site,
                           const std::string& microsoft) {
  // Another user is another key folder.
  orvanta::testing::EnvVar other("XDG_DATA_HOME", (root / "other-user").string());
  const fs::path home = root / "other-user-home";
  EXPECT_TRUE(store::SaveSecrets(home, site, microsoft));
  return orvanta::testing::ReadAll(home / "secrets.bin");
}

HostWords hostWords() {
  utsname u{};
  EXPECT_EQ(uname(&u), 0);
  const std::string machine = u.machine;
  std::string arch = machine;
  if (machine == "x86_64") arch = "amd64";
  if (machine == "aarch64" || machine == "arm64") arch = "arm64";
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686")
    arch = "386";
  return {"linux", arch};
}

namespace {

using orvanta::testing::ReadAll;

TEST(Platform, LinuxWords) {
  EXPECT_EQ(buildOS(), "linux");
  EXPECT_EQ(fileManager(), "xdg-open");
}

// Polls until `done` holds; false after ten seconds.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// A change made while start-up reads the files survives the load, in memory
// and on disk. "secrets.bin" is a pipe here: start-up has read the settings
// and waits inside the secrets until the test writes them.
TEST_F(AppTest, ChangeDuringStartupLoadIsKept) {
  ASSERT_TRUE(store::SaveSettings(home_, {site_.Url(), "/j8", "", false, 4096, false}));
  saveSecrets("", "ms-1");
  const fs::path pipe = home_ / "secrets.bin";
  const std::string secrets = ReadAll(pipe);
  fs::remove(pipe);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

  App app;
  std::thread start([&] { app.startup(Context::Background()); });
  int fd = -1;
  // Opening the write end succeeds only once start-up holds the read end.
  EXPECT_TRUE(eventually([&] { return (fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
  Result<View> set = Fail("not run");
  std::thread change([&] { set = app.SetMemory(2048); });
  EXPECT_TRUE(eventually([&] { return app.State().MemoryMB == 2048; }));
  if (fd >= 0) {
    EXPECT_EQ(write(fd, secrets.data(), secrets.size()), static_cast<ssize_t>(secrets.size()));
    close(fd);
  }
  start.join();
  change.join();

  ASSERT_TRUE(set) << set.error().What();
  View v = app.State();
  EXPECT_EQ(v.MemoryMB, 2048);
  EXPECT_EQ(v.Java8, "/j8");
  EXPECT_EQ(v.APIBase, site_.Url());
  store::Settings disk = store::LoadSettings(home_, "x");
  EXPECT_EQ(disk.MemoryMB, 2048);
  EXPECT_EQ(disk.Java8, "/j8");
  EXPECT_EQ(disk.APIBase, site_.Url());
}

// A file manager that fails at once is the player's error; one that keeps
// running is not waited for.
TEST_F(AppTest, OpenModsReportsAFileManagerThatFailsAtOnce) {
  fs::path bin = tmp_.path / "bin", fifo = tmp_.path / "hold";
  fs::path opener = bin / std::string(fileManager());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  orvanta::testing::EnvVar path("PATH", bin.string() + ":/usr/bin:/bin");
  struct Case {
    std::string name;
    std::string script;
    std::chrono::milliseconds grace;
    bool fails;
  };
  const std::vector<Case> cases = {
      // The grace only bounds the test; the opener ends long before it.
      {"no method available", "echo 'xdg-open: no method available' >&2\nexit 3\n",
       std::chrono::seconds(20), true},
      {"opened and ended", "exit 0\n", std::chrono::seconds(20), false},
      // Blocks until the test writes to the pipe, far past the grace.
      {"still running", "read line < " + fifo.string() + "\n", std::chrono::milliseconds(1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orvanta::testing::WriteAll(opener, "#!/bin/sh\n" + c.script);
    fs::permissions(opener, fs::perms(0755));
    App app(Host{}, Options{.openerGrace = c.grace});
    app.startup(Context::Background());
    auto st = app.OpenMods("srv");
    EXPECT_EQ(st.has_value(), !c.fails);
    if (c.fails && !st) {
      const fs::path mods = home_ / "instances" / "srv" / "mods";
      EXPECT_EQ(st.error().What(),
                std::string(fileManager()) +
                    " не открыл папку (код 3), откройте её сами: " + mods.string());
    }
  }
  // Lets the still-running opener end.
  std::ofstream(fifo) << "done\n";
}

// A damaged key file makes "remember me" fail where the player sees it, and
// the sign-in after that remembers.
TEST_F(AppTest, UnusableKeyIsReportedThenReplacedAtTheNextSignIn) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> damage;
  };
  const std::vector<Case> cases = {
      {"wrong length", [](const fs::path& k) { orvanta::testing::WriteAll(k, "short"); }},
      {"a folder in its place", [](const fs::path& k) { fs::create_directories(k / "x"); }},
  };
  const fs::path key = root_ / "data" / "orvanta" / "user.key";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(key.parent_path());
    fs::remove(home_ / "secrets.bin");
    fs::create_directories(key.parent_path());
    c.damage(key);
    saveSettings(false);
    App app;
    app.startup(Context::Background());

    auto first = app.Login("steve", "pw", true);
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().What().starts_with(kNotRemembered)) << first.error().What();
    EXPECT_EQ(first.error().What().find("ref-1"), std::string::npos) << "no token in the text";
    EXPECT_TRUE(app.State().LoggedIn) << "the sign-in itself holds";
    EXPECT_TRUE(app.State().Servers.has_value());
    EXPECT_FALSE(fs::exists(home_ / "secrets.bin"));

    auto again = app.Login("steve", "pw", true);
    ASSERT_TRUE(again) << again.error().What();
    EXPECT_EQ(secretsOnDisk().RefreshToken, "ref-1");
    EXPECT_EQ(fs::file_size(key), 32u);
  }
}

// Without "remember me" nothing is to be kept, so nothing is reported.
TEST_F(AppTest, UnusableKeyIsNoErrorWithoutRemember) {
  const fs::path key = root_ / "data" / "orvanta" / "user.key";
  fs::create_directories(key);
  saveSettings(false);
  App app;
  app.startup(Context::Background());
  auto r = app.Login("steve", "pw", false);
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_TRUE(r->LoggedIn);
}

// A remembered sign-in that cannot be erased (the key went bad after start-up)
// stays on disk: signing in without "remember me" and signing out both say
// so, and neither holds the token in its text.
TEST_F(AppTest, ARememberedSignInThatCannotBeErasedIsReported) {
  const fs::path key = root_ / "data" / "orvanta" / "user.key";
  struct Case {
    std::string name;
    std::function<std::string(App&)> forget;  // the text the player sees
    std::string want;
  };
  const std::vector<Case> cases = {
      {"sign-in without remember",
       [](App& app) {
         auto r = app.Login("steve", "pw", false);
         EXPECT_FALSE(r);
         EXPECT_TRUE(app.State().LoggedIn) << "the sign-in itself holds";
         return r ? std::string() : r.error().What();
       },
       std::string(kNotForgotten)},
      {"sign-out",
       [](App& app) {
         View v = app.Logout();
         EXPECT_FALSE(v.LoggedIn);
         return v.Notice;
       },
       std::string(kSignedOutNotForgotten)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(key.parent_path());
    saveSettings(true);
    saveSecrets("ref-0", "");
    App app;
    app.startup(Context::Background());
    ASSERT_TRUE(app.State().LoggedIn) << "the remembered sign-in was renewed";
    ASSERT_EQ(secretsOnDisk().RefreshToken, "ref-2");
    fs::remove(key);
    fs::create_directories(key / "x");

    const std::string said = c.forget(app);
    EXPECT_TRUE(said.starts_with(c.want)) << said;
    EXPECT_GT(said.size(), c.want.size()) << "the cause follows";
    EXPECT_EQ(said.find("ref-"), std::string::npos) << "no token in the text";
  }
}

// A sign-out that erases the remembered sign-in says nothing more.
TEST_F(AppTest, ASignOutThatErasesTheRememberedSignInHasNoNotice) {
  saveSettings(true);
  saveSecrets("ref-0", "");
  App app;
  app.startup(Context::Background());
  ASSERT_TRUE(app.State().LoggedIn);
  View v = app.Logout();
  EXPECT_EQ(v.Notice, "");
  EXPECT_EQ(secretsOnDisk().RefreshToken, "");
}

}  // namespace
}  // namespace orvanta::app
