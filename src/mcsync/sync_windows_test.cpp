// Synchronisation on Windows: instances in homes whose path has Cyrillic
// letters or passes the old 260-character limit, files held open by a game.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mcsync/sync.hpp"
#include "mcsync/sync_test.hpp"
#include "testing/support/support.hpp"

namespace orvanta::mcsync {
namespace {

namespace fs = std::filesystem;
using orvanta::testing::PartFiles;
using orvanta::testing::ReadAll;
using orvanta::testing::WriteAll;

TEST_F(SyncTest, InstanceInACyrillicOrLongHome) {
  fs::path deep = root / L"Users\\Player\\AppData\\Roaming\\Orvanta";
  while (deep.native().size() < 300) deep /= L"a-long-folder-name";
  struct Case {
    std::string name;
    fs::path home;
  };
  const std::vector<Case> cases = {
      {"cyrillic", root / L"Users\\\u0418\u0433\u0440\u043e\u043a\\AppData\\Roaming\\Orvanta"},
      {"longer than 260 characters", deep},
  };
  const std::vector<manifest::File> list = {serve("mods/a.jar", "mod a"),
                                            serve("config/x.json", "{}")};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path inst = c.home / "instances" / "p1";
    WriteAll(inst / "mods" / "unlisted.jar", "old");
    auto st = Sync(Context::Background(), inst, list, options());
    ASSERT_TRUE(st) << st.error().What();
    EXPECT_EQ(ReadAll(inst / "mods" / "a.jar"), "mod a");
    EXPECT_EQ(ReadAll(inst / "config" / "x.json"), "{}");
    EXPECT_FALSE(fs::exists(inst / "mods" / "unlisted.jar")) << "unlisted mods are pruned";
    // A second run finds everything in place.
    reports.clear();
    ASSERT_TRUE(Sync(Context::Background(), inst, list, options()));
    ASSERT_FALSE(reports.empty());
    for (const auto& r : reports) EXPECT_TRUE(r.Skipped) << r.Path;
  }
}

// A running game holds its jars open without leave to delete them, so a new
// version cannot take the old one's place: the file fails with the reason,
// keeps its old content and leaves no ".part"; once the game is gone the
// next run replaces it.
TEST_F(SyncTest, AFileHeldOpenByTheGameFailsAndKeepsItsOldContent) {
  const auto list = std::vector<manifest::File>{serve("mods/a.jar", "mod a, new")};
  WriteAll(root / "mods" / "a.jar", "mod a, old");
  HANDLE held = ::CreateFileW((root / "mods" / "a.jar").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto st = Sync(Context::Background(), root, list, options());
  ::CloseHandle(held);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().What().starts_with("mods/a.jar: rename ")) << st.error().What();
  EXPECT_EQ(ReadAll(root / "mods" / "a.jar"), "mod a, old");
  EXPECT_TRUE(PartFiles(root).empty());

  ASSERT_TRUE(Sync(Context::Background(), root, list, options()));
  EXPECT_EQ(ReadAll(root / "mods" / "a.jar"), "mod a, new");
}

}  // namespace
}  // namespace orvanta::mcsync
