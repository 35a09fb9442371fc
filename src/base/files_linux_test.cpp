// Files on Linux: case-sensitive names, symbolic links and the C library's
// error texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.hpp"
#include "testing/support/support.hpp"

namespace orvanta::files {
namespace {

using orvanta::testing::TempDir;
using orvanta::testing::WriteAll;

TEST(Files, MissingFileSaysSoInTheSystemsWords) {
  TempDir t;
  // The sink would accept anything, so the failure can only come from opening the file.
  auto missing = ReadBlocks(t.path / "none", 7, [](std::string_view) -> Status { return {}; });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().What(),
            "open " + (t.path / "none").string() + ": No such file or directory");
}

// Builds a tree with a link to a folder outside it, then checks the order of the walk, its failure
// and its early stop.
TEST(Files, WalkIsLexicalAndDoesNotFollowLinks) {
  TempDir t;
  fs::path other = t.path / "other";
  ASSERT_TRUE(MakeDirs(other));
  ASSERT_TRUE(WriteAtomic(other / "secret", "s"));
  fs::path root = t.path / "root";
  ASSERT_TRUE(MakeDirs(root / "b"));
  ASSERT_TRUE(WriteAtomic(root / "b/z", ""));
  ASSERT_TRUE(WriteAtomic(root / "B", ""));
  ASSERT_TRUE(WriteAtomic(root / "a", ""));
  fs::create_directory_symlink(other, root / "link");
  std::vector<std::string> seen;
  ASSERT_TRUE(Walk(root, [&](const WalkEntry& e) -> Status {
    // The relation is worked out on the text alone; fs::relative would resolve root/link to other
    // and hide which entry was visited.
    seen.push_back(e.path.lexically_relative(t.path).string() + (e.isDir ? "/" : "") +
                   (e.isSymlink ? "@" : ""));
    return {};
  }));
  // The root comes first and a folder before its content. B (0x42) precedes a (0x61) by byte
  // value. The link is reported once as a link, and other/secret never shows up, so it was not
  // entered.
  EXPECT_EQ(seen, (std::vector<std::string>{"root/", "root/B", "root/a", "root/b/", "root/b/z",
                                            "root/link@"}));
  // An error from the callback ends the walk and reaches the caller unchanged.
  auto stop = Walk(root, [](const WalkEntry& e) -> Status {
    if (e.path.filename() == "a") return Fail("stop here");
    return {};
  });
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().What(), "stop here");
  // Stop ends the walk as a success, inside a folder as well as at the top.
  for (const std::string_view last : {"root/b/z", "root"}) {
    seen.clear();
    ASSERT_TRUE(Walk(root, [&](const WalkEntry& e) -> Result<WalkStep> {
      seen.push_back(e.path.lexically_relative(t.path).string());
      return seen.back() == last ? WalkStep::Stop : WalkStep::Continue;
    }));
    EXPECT_EQ(seen.back(), last);
  }
  // Holds the second round, which stopped at the root itself, before any entry below it.
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_TRUE(Walk(t.path / "missing", [](const WalkEntry&) -> Status { return {}; })
                  .error()
                  .Is(Errc::NotFound));
}

TEST(Files, ListGivesOneFolderInByteOrder) {
  TempDir t;
  WriteAll(t.path / "b", "");
  WriteAll(t.path / "B", "");
  WriteAll(t.path / "sub" / "deep", "");
  // Points at a folder on purpose: List must mark it as a link and not as a folder.
  fs::create_directory_symlink(t.path / "sub", t.path / "a-link");
  auto list = List(t.path);
  ASSERT_TRUE(list) << list.error().What();
  std::vector<std::string> seen;
  for (const auto& e : *list) {
    seen.push_back(FromPath(e.path.filename()) + (e.isDir ? "/" : "") + (e.isSymlink ? "@" : ""));
  }
  // Only direct children appear, so sub/deep is absent. The order follows the first bytes: B 0x42,
  // a 0x61, b 0x62, s 0x73.
  EXPECT_EQ(seen, (std::vector<std::string>{"B", "a-link@", "b", "sub/"}));
  EXPECT_TRUE(List(t.path / "none").error().Is(Errc::NotFound));
}

}  // namespace
}  // namespace orvanta::files
