// Synchronisation on Linux: folder permissions, what is no regular file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "mcsync/internal.hpp"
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

// Only a regular file of the stated size and digest matches; a pipe is never
// opened (reading it would hang), and nothing there is no error.
TEST_F(SyncTest, OnlyARegularFileOfTheListedContentMatches) {
  const std::string content = "class file bytes";
  WriteAll(root / "same", content);
  WriteAll(root / "longer", content + "!");
  WriteAll(root / "altered", "CLASS file bytes");
  fs::create_symlink(root / "same", root / "link");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  fs::create_directories(root / "folder");
  struct stat folder {};
  ASSERT_EQ(::stat((root / "folder").c_str(), &folder), 0);
  // Entries whose size is the pipe's and the folder's own.
  const auto listed = entry("x", content), empty = entry("x", ""),
             folderSized = entry("x", std::string(static_cast<size_t>(folder.st_size), 'x'));
  struct Case {
    const char* name;
    const manifest::File& file;
    bool match;
  } cases[] = {{"same", listed, true},     {"link", listed, true},
               {"longer", listed, false},  {"altered", listed, false},
               {"pipe", empty, false},     {"folder", folderSized, false},
               {"missing", listed, false}, {"missing/inside", listed, false}};
  std::vector<char> buffer(4);
  for (const auto& c : cases) {
    auto got = matches(Context::Background(), root / c.name, c.file, buffer);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.match) << c.name;
  }
}

}  // namespace
}  // namespace orvanta::mcsync
