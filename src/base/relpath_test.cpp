/*
 * Table tests for the lexical cleaning of relative paths and for joining them under a folder.
 * Accepted paths are compared in generic form, so the expected strings use '/' on every platform.
 * Refused ones must give an error rather than a shortened path.
 */
#include "base/relpath.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanta::relpath {
namespace {

TEST(RelPath, CleanAndSlashed) {
  // In "a/../../b/../c" the first ".." drops "a", the second has nothing left to drop and stays,
  // and the third drops "b", which leaves "../c".
  const std::vector<std::pair<std::string, std::string>> clean = {
      {"", "."},
      {".", "."},
      {"a/./b", "a/b"},
      {"a//b", "a/b"},
      {"a/b/../c", "a/c"},
      {"a/b/", "a/b"},
      {"..", ".."},
      {"../..", "../.."},
      {"../a/..", ".."},
      {"a/../..", ".."},
      {"x/../mods/a", "mods/a"},
      {"/../a", "/a"},
      {"/", "/"},
      {"//a//", "/a"},
      {"a/../../b/../c", "../c"},
      {"a/../b", "b"},
      {"a//b/", "a/b"},
      {"./a/./b", "a/b"},
      {"a/../../x", "../x"},
      {"/../x", "/x"},
      {"a/..", "."},
      {"..x/y", "..x/y"},
      {"../../a", "../../a"},
  };
  for (const auto& [in, want] : clean) EXPECT_EQ(Clean(in), want) << in;
  EXPECT_EQ(Slashed("a\\b/c\\"), "a/b/c/");
}

TEST(RelPath, JoinUnderKeepsPathsInTheFolder) {
  struct Case {
    std::string rel, want;
  };
  const std::vector<Case> ok = {
      {"mods/a.jar", "/i/mods/a.jar"}, {"mods\\a.jar", "/i/mods/a.jar"},
      {"a/../b.jar", "/i/b.jar"},      {"a//b/", "/i/a/b"},
      {"./a/./b", "/i/a/b"},           {"a/b/..", "/i/a"},
  };
  for (const Case& c : ok) {
    auto p = JoinUnder("/i", c.rel);
    ASSERT_TRUE(p) << c.rel;
    EXPECT_EQ(p->generic_string(), c.want);
  }
  // "a/.." and "." never climb out, yet they fail too: they clean to the folder itself, which
  // names no file in it.
  for (std::string bad : {"..", "a/..", ".", "../x", "a/../../x", "a\\..\\..\\x", "/x", "\\x"}) {
    EXPECT_FALSE(JoinUnder("/i", bad)) << bad;
  }
  // The path check's own message comes through; a folder's trailing '/' is no part.
  EXPECT_EQ(JoinUnder("/i", "../x").error().What(), "выход за каталог сборки запрещён");
  EXPECT_EQ(JoinUnder("/i/", "mods/a.jar")->generic_string(), "/i/mods/a.jar");
  EXPECT_EQ(JoinUnder("rel/i", "a.jar")->generic_string(), "rel/i/a.jar");
  EXPECT_EQ(JoinUnder("/", "a.jar")->generic_string(), "/a.jar");
  EXPECT_EQ(JoinUnder("/i/./j/..", "a.jar")->generic_string(), "/i/a.jar");
}

}  // namespace
}  // namespace orvanta::relpath
