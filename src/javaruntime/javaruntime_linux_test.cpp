// Java discovery on Linux: the search path in its ':'-separated form.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "javaruntime/internal.hpp"
#include "testing/support/support.hpp"

namespace orvanta::javaruntime {
namespace {

namespace fs = std::filesystem;

// The folder names of Linux distributions' own packages.
TEST(MatchesMajor, KnowsDistributionFolderNames) {
  struct Case {
    std::string name;
    int major;
    bool want;
  };
  // The second name uses the old numbering, so the "1." in front of the 8 must be skipped to see
  // major 8.
  const std::vector<Case> cases = {
      {"java-17-openjdk-amd64", 17, true},
      {"java-1.8.0-openjdk", 8, true},
      {"temurin-21-jdk-amd64", 21, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matchesMajor(c.name, c.major), c.want) << c.name << " " << c.major;
  }
}

TEST(LookPath, TakesExecutablesInAbsoluteFoldersOfAColonList) {
  const orvanta::testing::TempDir tmp("javaruntime");
  // All three folders get a file of the right name, but only a and b are given execute permission
  // below, so "plain" shows that a name match alone is not enough.
  for (const char* d : {"a", "b", "plain"}) orvanta::testing::WriteAll(tmp.path / d / "java", "x");
  fs::permissions(tmp.path / "a/java", fs::perms(0755));
  fs::permissions(tmp.path / "b/java", fs::perms(0755));
  EXPECT_EQ(executableName(), "java");
  const std::string a = (tmp.path / "a").string(), b = (tmp.path / "b").string();
  const std::string plain = (tmp.path / "plain").string();
  // The list splits into a relative entry, an empty one, a and b. The first two are passed over
  // and a wins over b by order.
  EXPECT_EQ(lookPath("java", "relative::" + a + ":" + b), tmp.path / "a/java");
  EXPECT_EQ(lookPath("java", plain + ":" + b), tmp.path / "b/java");
  // Finding nothing gives an empty path, so a caller has to test for that.
  EXPECT_EQ(lookPath("java", "relative:" + plain), fs::path());
}

}  // namespace
}  // namespace orvanta::javaruntime
