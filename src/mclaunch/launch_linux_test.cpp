// The class path on Linux: paths joined with ':'.
#include <gtest/gtest.h>

#include "mclaunch/internal.hpp"

namespace orvanta::mclaunch {
namespace {

// Builds an entry flagged for the class path; the other fields keep their defaults.
manifest::File onClasspath(std::string path, int64_t order) {
  manifest::File f;
  f.path = std::move(path);
  f.classpath = true;
  f.order = order;
  return f;
}

TEST(ClasspathLinux, PathsJoinedWithColons) {
  EXPECT_EQ(pathListSeparator(), ':');
  manifest::Manifest m;
  // The entries are listed against their order and one uses a backslash, so the expected text
  // proves both the sort and the slash conversion.
  m.files = {onClasspath("libraries/b.jar", 2), onClasspath("libraries\\a.jar", 1)};
  const std::string inst =
      "/home/\xd0\x98\xd0\xb3\xd1\x80\xd0\xbe\xd0\xba/.config/Orvanta/instances/p1";
  auto cp = classpath(inst, m);
  ASSERT_TRUE(cp) << cp.error().What();
  EXPECT_EQ(*cp, inst + "/libraries/a.jar:" + inst + "/libraries/b.jar");
  // The ';' is refused here too, although Linux splits at ':'.
  for (const char* bad : {"x:y.jar", "a.jar;b.jar"}) {
    m.files = {onClasspath(bad, 0)};
    EXPECT_FALSE(classpath(inst, m)) << bad;
  }
}

}  // namespace
}  // namespace orvanta::mclaunch
