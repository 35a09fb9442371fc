/*
 * Runs the store against real files in a temporary folder, with environment variables steering
 * where the home and the key file land. The fixture sets both locations before each test; a test
 * that needs other ones overrides them in a narrower scope. Most checks save through the store and
 * then read the raw bytes, the permissions and the loaded values, so the format on disk is pinned
 * as well as the round trip. The rest damage, block or replace a file and check which failures are
 * reported and which fall back to defaults.
 */
#include "store/store.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "testing/support/support.hpp"

namespace orvanta::store {
namespace {

namespace fs = std::filesystem;
using orvanta::testing::EnvVar;
using orvanta::testing::ReadAll;
using orvanta::testing::WriteAll;

constexpr char kSite[] = "https://site.test";

// Permission bits only; the mask drops the file type. If stat fails, the check is recorded and the
// zeroed struct gives 0, so a caller's comparison with 0600 fails too.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Every test gets its own home and key folder; nothing touches the real ones.
class StoreTest : public ::testing::Test {
 protected:
  // Creates the home but not the data folder: the key and its folder must appear through protect,
  // and some tests check that they are still absent.
  void SetUp() override {
    home_ = root_ / "home";
    fs::create_directories(home_);
    homeEnv_.emplace("ORVANTA_LAUNCHER_HOME", home_.string());
    dataEnv_.emplace("XDG_DATA_HOME", (root_ / "data").string());
  }
  // Only computes the path where the key is expected under the fixture's XDG_DATA_HOME; it creates
  // nothing.
  fs::path keyFile() const { return root_ / "data" / "orvanta" / "user.key"; }

  // Declaration order matters: root_ is initialised from tmp_, so tmp_ comes first. Members are
  // destroyed in reverse, so the environment overrides end before the folder they point into goes.
  orvanta::testing::TempDir tmp_{"store-test"};
  fs::path root_ = tmp_.path;
  fs::path home_;
  std::optional<EnvVar> homeEnv_;
  std::optional<EnvVar> dataEnv_;
};

TEST_F(StoreTest, HomeFromEnvironmentIsUsedAsGivenAndCreated) {
  fs::path nested = root_ / "a" / "b" / "home";
  EnvVar env("ORVANTA_LAUNCHER_HOME", nested.string());
  auto home = Home();
  ASSERT_TRUE(home) << home.error().What();
  EXPECT_EQ(*home, nested);
  EXPECT_TRUE(fs::is_directory(nested));
  // The mask ignores write access for group and others: 0775 passes, while 0700 gives 0700 and
  // fails.
  EXPECT_EQ(modeOf(nested) & 0755, 0755u);
}

TEST_F(StoreTest, HomeRelativeToWorkingDirectory) {
  // The working directory belongs to the whole process, so it is put back before the first ASSERT,
  // which would leave the test early on failure.
  fs::path old = fs::current_path();
  fs::current_path(root_);
  EnvVar env("ORVANTA_LAUNCHER_HOME", "rel/home");
  auto home = Home();
  fs::current_path(old);
  ASSERT_TRUE(home) << home.error().What();
  // The path comes back still relative, so it names the created folder only while the working
  // directory stays the same.
  EXPECT_EQ(*home, fs::path("rel/home"));
  EXPECT_TRUE(fs::is_directory(root_ / "rel" / "home"));
}

TEST_F(StoreTest, HomeFallsBackToConfigFolder) {
  // The fixture's own value would win over the configuration folder, so it has to be unset for the
  // fallback to run.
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

TEST_F(StoreTest, HomeBlockedByAFile) {
  WriteAll(root_ / "file", "x");
  // The file blocks first as the target itself, then as its parent. Both messages name the full
  // requested path, not the part that is in the way.
  for (fs::path dir : {root_ / "file", root_ / "file" / "home"}) {
    EnvVar env("ORVANTA_LAUNCHER_HOME", dir.string());
    auto home = Home();
    ASSERT_FALSE(home) << dir;
    EXPECT_EQ(home.error().What(), "mkdir " + dir.string() + ": Not a directory");
  }
  EXPECT_EQ(ReadAll(root_ / "file"), "x");
}

TEST_F(StoreTest, LoadSettingsWithoutFileGivesDefaults) {
  Settings s = LoadSettings(home_, kSite);
  EXPECT_EQ(s.APIBase, kSite);
  EXPECT_EQ(s.Java8, "");
  EXPECT_EQ(s.Java21, "");
  EXPECT_FALSE(s.Remember);
  EXPECT_EQ(s.MemoryMB, 0);
  EXPECT_FALSE(s.TechnicalMode);
}

TEST_F(StoreTest, LoadSettingsIsLenient) {
  struct Case {
    std::string name;
    std::string file;
    Settings want;
  };
  // A bad key costs only itself: in "memory as text" the keys after memoryMB are still read. Text
  // that does not parse costs everything: "not json" has a readable apiBase, yet the default is
  // expected. Numbers are not converted either, so 1.5 is no memory size and 1 is no boolean.
  std::vector<Case> cases = {
      {"all keys",
       R"({"apiBase":"https://a.test","java8":"/j8","java21":"/j21","remember":true,)"
       R"("memoryMB":4096,"technicalMode":true,"other":1})",
       {"https://a.test", "/j8", "/j21", true, 4096, true}},
      {"not json", "{\"apiBase\": \"https://a.test\",", {kSite, "", "", false, 0, false}},
      {"empty file", "", {kSite, "", "", false, 0, false}},
      {"not an object", R"(["https://a.test"])", {kSite, "", "", false, 0, false}},
      {"empty site address",
       R"({"apiBase":"","java8":"/j8"})",
       {kSite, "/j8", "", false, 0, false}},
      {"memory as text",
       R"({"apiBase":"https://a.test","memoryMB":"4096","remember":true,"java21":"/j"})",
       {"https://a.test", "", "/j", true, 0, false}},
      {"wrong types everywhere",
       R"({"apiBase":5,"java8":true,"java21":null,"remember":"yes","memoryMB":1.5,)"
       R"("technicalMode":1})",
       {kSite, "", "", false, 0, false}},
      {"missing keys keep defaults", R"({"memoryMB":2048})", {kSite, "", "", false, 2048, false}},
  };
  for (const auto& c : cases) {
    WriteAll(home_ / "launcher.json", c.file);
    Settings s = LoadSettings(home_, kSite);
    EXPECT_EQ(s.APIBase, c.want.APIBase) << c.name;
    EXPECT_EQ(s.Java8, c.want.Java8) << c.name;
    EXPECT_EQ(s.Java21, c.want.Java21) << c.name;
    EXPECT_EQ(s.Remember, c.want.Remember) << c.name;
    EXPECT_EQ(s.MemoryMB, c.want.MemoryMB) << c.name;
    EXPECT_EQ(s.TechnicalMode, c.want.TechnicalMode) << c.name;
  }
}

// Here the path exists but cannot be read as a file, which must give defaults just as a missing
// file does.
TEST_F(StoreTest, LoadSettingsFromAFolderGivesDefaults) {
  fs::create_directories(home_ / "launcher.json");
  EXPECT_EQ(LoadSettings(home_, kSite).APIBase, kSite);
}

TEST_F(StoreTest, SaveSettingsWritesTheExactFormat) {
  struct Case {
    std::string name;
    Settings in;
    std::string want;
  };
  std::vector<Case> cases = {
      {"four keys when memory and technical mode are unset",
       {"https://a.test", "", "", false, 0, false},
       "{\n  \"apiBase\": \"https://a.test\",\n  \"java8\": \"\",\n  \"java21\": \"\",\n"
       "  \"remember\": false\n}"},
      {"all keys",
       {"https://a.test/", "/usr/bin/java", "/opt/j21/bin/java", true, 4096, true},
       "{\n  \"apiBase\": \"https://a.test/\",\n  \"java8\": \"/usr/bin/java\",\n"
       "  \"java21\": \"/opt/j21/bin/java\",\n  \"remember\": true,\n  \"memoryMB\": 4096,\n"
       "  \"technicalMode\": true\n}"},
      {"escapes",
       {"https://a.test", "C:\\Java\\bin\\java.exe", "say \"hi\"\n", false, 1024, false},
       "{\n  \"apiBase\": \"https://a.test\",\n  \"java8\": \"C:\\\\Java\\\\bin\\\\java.exe\",\n"
       "  \"java21\": \"say \\\"hi\\\"\\n\",\n  \"remember\": false,\n  \"memoryMB\": 1024\n}"},
      {"non-ASCII text kept as UTF-8",
       {"https://сайт.test", "/домой/java", "", false, 0, true},
       "{\n  \"apiBase\": \"https://сайт.test\",\n  \"java8\": \"/домой/java\",\n"
       "  \"java21\": \"\",\n  \"remember\": false,\n  \"technicalMode\": true\n}"},
  };
  // The cases save over the same file, so each one after the first also checks that old content is
  // fully replaced.
  for (const auto& c : cases) {
    auto st = SaveSettings(home_, c.in);
    ASSERT_TRUE(st) << c.name << ": " << st.error().What();
    EXPECT_EQ(ReadAll(home_ / "launcher.json"), c.want) << c.name;
    EXPECT_EQ(modeOf(home_ / "launcher.json"), 0600u) << c.name;
    Settings back = LoadSettings(home_, kSite);
    EXPECT_EQ(back.APIBase, c.in.APIBase) << c.name;
    EXPECT_EQ(back.Java8, c.in.Java8) << c.name;
    EXPECT_EQ(back.Java21, c.in.Java21) << c.name;
    EXPECT_EQ(back.MemoryMB, c.in.MemoryMB) << c.name;
    EXPECT_EQ(back.TechnicalMode, c.in.TechnicalMode) << c.name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(home_), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
}

TEST_F(StoreTest, SaveSettingsReplacesInvalidUtf8) {
  // The byte 0xFF cannot occur in UTF-8. The literal is split because "b" is a hex digit and would
  // otherwise be read as part of the escape.
  ASSERT_TRUE(SaveSettings(home_, {"https://a.test",
                                   "/a\xff"
                                   "b",
                                   "", false, 0, false}));
  // EF BF BD is U+FFFD, the replacement character, standing in for the single bad byte; the save
  // itself succeeds.
  EXPECT_EQ(ReadAll(home_ / "launcher.json"),
            "{\n  \"apiBase\": \"https://a.test\",\n  \"java8\": \"/a\xef\xbf\xbd"
            "b\",\n"
            "  \"java21\": \"\",\n  \"remember\": false\n}");
}

TEST_F(StoreTest, SaveSettingsRefusesAnEmptySiteAddress) {
  ASSERT_TRUE(SaveSettings(home_, {"https://a.test", "", "", false, 0, false}));
  std::string before = ReadAll(home_ / "launcher.json");
  // The other fields differ from the saved ones, so the comparison below would notice even a
  // partial write.
  auto st = SaveSettings(home_, {"", "/j8", "", true, 0, false});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "адрес сайта пуст");
  EXPECT_EQ(ReadAll(home_ / "launcher.json"), before);
}

// A write that runs out of room (here: the file size limit) fails and leaves
// the file that was there before untouched.
TEST_F(StoreTest, FailedWritesKeepTheSavedFiles) {
  ASSERT_TRUE(SaveSettings(home_, {"https://a.test", "/j8", "", true, 2048, false}));
  ASSERT_TRUE(SaveSecrets(home_, "site-refresh", "ms-refresh"));
  std::string settingsBefore = ReadAll(home_ / "launcher.json");
  std::string secretsBefore = ReadAll(home_ / "secrets.bin");

  // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets the
  // write return an error that the store can report.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit tiny = old;
  // Both files need more than 8 bytes, so neither write can finish. Only the soft limit is
  // lowered, which lets the process raise it again afterwards.
  tiny.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  // The results are kept and checked only after the limit is restored, because the limit applies
  // to every file the process writes, a test report included.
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

TEST_F(StoreTest, SecretsRoundTrip) {
  // The field "site" holds the site's refresh token, not an address; the address is "issuer",
  // which rows without one leave at its default.
  struct Case {
    std::string site, microsoft, json, issuer = "";
  };
  std::vector<Case> cases = {
      {"", "", "{}"},
      {"site-refresh", "", R"({"refreshToken":"site-refresh"})"},
      {"", "ms-refresh", R"({"microsoftRefresh":"ms-refresh"})"},
      {"site-refresh", "ms-refresh",
       R"({"refreshToken":"site-refresh","microsoftRefresh":"ms-refresh"})"},
      {"site-refresh", "ms-refresh",
       R"({"refreshToken":"site-refresh","microsoftRefresh":"ms-refresh","site":"https://a.test"})",
       "https://a.test"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SaveSecrets(home_, c.site, c.microsoft, c.issuer));
    std::string file = ReadAll(home_ / "secrets.bin");
    EXPECT_EQ(modeOf(home_ / "secrets.bin"), 0600u);
    // Searching for an empty string succeeds at position 0, so rows without a token would fail
    // this check.
    if (!c.site.empty()) {
      EXPECT_EQ(file.find(c.site), std::string::npos) << "stored in the clear";
    }
    // Opening the file directly shows the exact text that was sealed: compact, with empty values
    // left out, down to "{}" when nothing is set.
    auto plain = unprotect(file);
    ASSERT_TRUE(plain) << plain.error().What();
    EXPECT_EQ(*plain, c.json);
    auto back = LoadSecrets(home_);
    ASSERT_TRUE(back) << back.error().What();
    EXPECT_EQ(back->RefreshToken, c.site);
    EXPECT_EQ(back->MicrosoftRefresh, c.microsoft);
    EXPECT_EQ(back->Site, c.issuer);
  }
}

TEST_F(StoreTest, MissingSecretsAreEmpty) {
  auto s = LoadSecrets(home_);
  ASSERT_TRUE(s) << s.error().What();
  EXPECT_EQ(s->RefreshToken, "");
  EXPECT_EQ(s->MicrosoftRefresh, "");
}

TEST_F(StoreTest, BadSecretsFailToLoadWithoutRevealingThem) {
  ASSERT_TRUE(SaveSecrets(home_, "site-refresh", "ms-refresh"));
  std::string good = ReadAll(home_ / "secrets.bin");
  std::string flipped = good;
  // Changes the lowest bit of the middle byte and keeps the length, so this case differs from the
  // truncated one.
  flipped[flipped.size() / 2] ^= 0x01;
  // These two open correctly and fail only later, at the JSON parser and at the type check, so the
  // error paths after unprotect are covered too.
  auto notJson = protect("refreshToken=site-secret");
  ASSERT_TRUE(notJson);
  auto wrongType = protect(R"({"refreshToken":42})");
  ASSERT_TRUE(wrongType);
  struct Case {
    std::string name, file;
  };
  std::vector<Case> cases = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() - 1)},
      {"one bit flipped", flipped},
      {"plain JSON", R"({"refreshToken":"site-refresh"})"},
      {"not JSON inside", *notJson},
      {"wrong type inside", *wrongType},
  };
  for (const auto& c : cases) {
    WriteAll(home_ / "secrets.bin", c.file);
    auto s = LoadSecrets(home_);
    ASSERT_FALSE(s) << c.name;
    // The secret texts used here contain "site-", so one search catches a leak from any of them.
    EXPECT_EQ(s.error().What().find("site-"), std::string::npos)
        << c.name << ": " << s.error().What();
  }
  // The file must go first, since a folder cannot be created over it. Reading a folder is not "not
  // found", so it must not pass for empty secrets.
  fs::remove(home_ / "secrets.bin");
  fs::create_directories(home_ / "secrets.bin");
  EXPECT_FALSE(LoadSecrets(home_)) << "a folder in place of the file";
}

// Data protected under another user's key (another key folder) does not open.
TEST_F(StoreTest, ForeignSecretsFailToLoad) {
  {
    EnvVar other("XDG_DATA_HOME", (root_ / "other-user").string());
    ASSERT_TRUE(SaveSecrets(home_, "site-refresh", ""));
    ASSERT_TRUE(fs::exists(root_ / "other-user" / "orvanta" / "user.key"));
  }
  // The key folder is the fixture's again and holds no key yet, while secrets.bin in the shared
  // home was sealed with the other one.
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
  // A single entry means that creating the key left no temporary file beside it.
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
  // Set for all cases, so that the two without a usable XDG_DATA_HOME have a home to fall back to.
  EnvVar h("HOME", (root_ / "user").string());
  for (const auto& c : cases) {
    EnvVar xdg("XDG_DATA_HOME", c.xdg);
    auto sealed = protect("x");
    ASSERT_TRUE(sealed) << c.name << ": " << sealed.error().What();
    EXPECT_TRUE(fs::exists(c.want)) << c.name;
    // The last two cases expect the same path; a key left by the first of them would satisfy the
    // check for the second.
    fs::remove(c.want);
  }
  EnvVar xdg("XDG_DATA_HOME", std::nullopt);
  EnvVar noHome("HOME", std::nullopt);
  auto r = protect("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "neither $XDG_DATA_HOME nor $HOME are defined");
}

TEST_F(StoreTest, FirstUseFromManyThreadsAgreesOnOneKey) {
  constexpr int n = 8;
  // Sized before the threads start, so each thread writes its own element and no lock is needed.
  std::vector<std::string> sealed(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    // The index is captured by value because the loop changes it while threads run.
    threads.emplace_back([&, i] {
      auto r = protect("payload " + std::to_string(i));
      // A failed protect leaves its element empty, and empty data does not unprotect, so the
      // failure surfaces below with its index.
      if (r) sealed[i] = *r;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < n; ++i) {
    // If two threads had each kept a key of their own, data sealed with the one that lost would
    // not open here.
    auto plain = unprotect(sealed[i]);
    ASSERT_TRUE(plain) << i << ": " << plain.error().What();
    EXPECT_EQ(*plain, "payload " + std::to_string(i));
  }
}

TEST_F(StoreTest, DamagedKeyIsAnErrorAndIsKept) {
  fs::create_directories(keyFile().parent_path());
  WriteAll(keyFile(), "short");
  auto r = protect("data");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().What().find("damaged"), std::string::npos) << r.error().What();
  EXPECT_EQ(ReadAll(keyFile()), "short");
}

}  // namespace
}  // namespace orvanta::store
