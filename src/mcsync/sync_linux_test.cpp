// Synchronisation on Linux: folder permissions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "mcsync/sync.hpp"
#include "mcsync/sync_test.hpp"
#include "testing/support/support.hpp"

namespace orvanta::mcsync {
namespace {

namespace fs = std::filesystem;
using orvanta::testing::ReadAll;
using orvanta::testing::WriteAll;

TEST_F(SyncTest, ReadOnlyFolderFailsTheFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  auto a = serve("ro/a.txt", "content");
  WriteAll(root / "ro/a.txt", "old");
  fs::permissions(root / "ro", fs::perms(0555));
  auto st = Sync(Context::Background(), root, {a}, options());
  fs::permissions(root / "ro", fs::perms(0755));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().What().starts_with("ro/a.txt: open ")) << st.error().What();
  EXPECT_EQ(ReadAll(root / "ro/a.txt"), "old");
}

}  // namespace
}  // namespace orvanta::mcsync
