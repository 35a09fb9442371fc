// Java discovery on Linux: the search path in its ':'-separated form.
#include <gtest/gtest.h>

#include <filesystem>

#include "javaruntime/internal.hpp"
#include "testing/support/support.hpp"

namespace orvanta::javaruntime {
namespace {

namespace fs = std::filesystem;

TEST(LookPath, TakesExecutablesInAbsoluteFoldersOfAColonList) {
  const orvanta::testing::TempDir tmp("javaruntime");
  for (const char* d : {"a", "b", "plain"}) orvanta::testing::WriteAll(tmp.path / d / "java", "x");
  fs::permissions(tmp.path / "a/java", fs::perms(0755));
  fs::permissions(tmp.path / "b/java", fs::perms(0755));
  EXPECT_EQ(executableName(), "java");
  const std::string a = (tmp.path / "a").string(), b = (tmp.path / "b").string();
  const std::string plain = (tmp.path / "plain").string();
  EXPECT_EQ(lookPath("java", "relative::" + a + ":" + b), tmp.path / "a/java");
  EXPECT_EQ(lookPath("java", plain + ":" + b), tmp.path / "b/java");
  EXPECT_EQ(lookPath("java", "relative:" + plain), fs::path());
}

}  // namespace
}  // namespace orvanta::javaruntime
