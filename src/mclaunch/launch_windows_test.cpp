// The class path on Windows: drive-letter paths joined with ';'.
#include <gtest/gtest.h>

#include "mclaunch/internal.hpp"

namespace orvanta::mclaunch {
namespace {

manifest::File onClasspath(std::string path, int64_t order) {
  manifest::File f;
  f.path = std::move(path);
  f.classpath = true;
  f.order = order;
  return f;
}

TEST(ClasspathWindows, DrivePathsJoinedWithSemicolons) {
  EXPECT_EQ(pathListSeparator(), ';');
  manifest::Manifest m;
  m.files = {onClasspath("libraries/b.jar", 2), onClasspath("libraries\\a.jar", 1)};
  const std::string inst =
      "C:"
      "\\Users\\\xd0\x98\xd0\xb3\xd1\x80\xd0\xbe\xd0\xba\\AppData\\Roaming\\Orvanta\\instances\\p1";
  auto cp = classpath(inst, m);
  ASSERT_TRUE(cp) << cp.error().What();
  EXPECT_EQ(*cp, inst + "\\libraries\\a.jar;" + inst + "\\libraries\\b.jar");
  // A drive letter or a separator inside an entry would split it.
  for (const char* bad : {"C:x.jar", "a.jar;b.jar"}) {
    m.files = {onClasspath(bad, 0)};
    EXPECT_FALSE(classpath(inst, m)) << bad;
  }
}

}  // namespace
}  // namespace orvanta::mclaunch
