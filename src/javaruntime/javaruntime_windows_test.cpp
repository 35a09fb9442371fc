// Java discovery on Windows: java.exe in the vendors' installation folders
// and on a ';'-separated search path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "javaruntime/internal.hpp"
#include "javaruntime/javaruntime.hpp"
#include "testing/fake_java/fake_java.hpp"
#include "testing/support/support.hpp"

namespace orvanta::javaruntime {
namespace {

namespace fs = std::filesystem;
namespace t = orvanta::testing;

TEST(JavaWindows, LooksForJavaExeInTheVendorsFolders) {
  EXPECT_EQ(executableName(), "java.exe");
  // The order is part of the expectation, since Find returns the first matching Java and an
  // earlier folder wins over a later one.
  EXPECT_EQ(installFolders(),
            (std::vector<fs::path>{L"C:\\Program Files\\Eclipse Adoptium",
                                   L"C:\\Program Files\\Java", L"C:\\Program Files\\Microsoft",
                                   L"C:\\Program Files\\Amazon Corretto"}));
  // The default roots are this list unchanged, with nothing added from the environment.
  EXPECT_EQ(DefaultPlaces().Roots, installFolders());
}

// The same layout under a scratch "Program Files": each vendor's folder names
// as their installers write them.
TEST(JavaWindows, FindsEachVendorsJavaByItsFolderName) {
  const t::TempDir tmp("javaruntime");
  const fs::path pf = tmp.path / "Program Files";
  auto install = [&](const fs::path& folder, int major) {
    auto p = t::InstallFakeJava(pf / folder / "bin", {.versionLines = t::VersionLines(major)},
                                "java.exe");
    // EXPECT is used because ASSERT cannot return from a lambda that yields a value. After a
    // failed setup the test goes on with an empty path, and the comparison below fails as well.
    EXPECT_TRUE(p) << p.error().What();
    return p.value_or(fs::path());
  };
  const fs::path adoptium = install("Eclipse Adoptium/jdk-17.0.10.7-hotspot", 17);
  // A Java 8 folder with no hyphen after "jre", matched through the old "1.8" numbering.
  const fs::path oracle8 = install("Java/jre1.8.0_401", 8);
  const fs::path microsoft = install("Microsoft/jdk-21.0.2.13-hotspot", 21);
  // The fourth folder is listed but never created, as on a machine without that vendor's Java, and
  // the searches must still succeed. The empty search path ensures that every result comes from
  // these folders.
  const Places places{
      {pf / "Eclipse Adoptium", pf / "Java", pf / "Microsoft", pf / "Amazon Corretto"}, ""};
  struct Case {
    int major;
    fs::path want;
  };
  for (const auto& c : std::vector<Case>{{17, adoptium}, {8, oracle8}, {21, microsoft}}) {
    SCOPED_TRACE(c.major);
    auto got = Find(Context::Background(), c.major, "", places);
    ASSERT_TRUE(got) << got.error().What();
    EXPECT_EQ(got->Path, c.want);
    EXPECT_EQ(got->Major, c.major);
  }
}

TEST(JavaWindows, SearchPathIsSemicolonSeparated) {
  const t::TempDir tmp("javaruntime");
  auto java = t::InstallFakeJava(tmp.path / "jdk-11" / "bin", {.versionLines = t::VersionLines(11)},
                                 "java.exe");
  ASSERT_TRUE(java) << java.error().What();
  // This folder comes earlier in the list but holds only "java". The full file name is looked for,
  // extension included, so the search moves on to the next folder.
  t::WriteAll(tmp.path / "other" / "java", "not java.exe");
  const std::string list =
      "relative;;" + (tmp.path / "other").string() + ";" + (tmp.path / "jdk-11" / "bin").string();
  EXPECT_EQ(lookPath("java.exe", list), *java);
  // With no roots at all, Find has only the search path left and must reach the same file as
  // lookPath.
  auto got = Find(Context::Background(), 11, "", Places{{}, list});
  ASSERT_TRUE(got) << got.error().What();
  EXPECT_EQ(got->Path, *java);
}

}  // namespace
}  // namespace orvanta::javaruntime
