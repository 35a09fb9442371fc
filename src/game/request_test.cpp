/*
 * Checks the rules of a request that need no running game: profile identifiers and their paths,
 * the memory steps and the JSON form of a progress record. The tables put values on both sides of
 * each limit.
 */
#include "game/request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/support/support.hpp"

namespace orvanta::game {
namespace {

namespace fs = std::filesystem;

TEST(InstanceDirTest, AcceptsOnlyPlainProfileIdentifiers) {
  struct Case {
    std::string id;
    bool ok;
  };
  // Lengths 32 and 33 stand on either side of the limit. The identifier with a NUL is built with
  // its length of 3, as it would otherwise end at the NUL and become the valid "a".
  std::vector<Case> cases = {
      {"a", true},
      {"0", true},
      {"vanilla-1_20", true},
      {std::string(32, 'x'), true},
      {std::string(33, 'x'), false},
      {"", false},
      {"_a", false},
      {"-a", false},
      {"Abc", false},
      {"abC", false},
      {"a/b", false},
      {"..", false},
      {"a.b", false},
      {"a b", false},
      {"a\\b", false},
      {"сервер", false},
      {std::string("a\0b", 3), false},
      {"a\n", false},
  };
  fs::path root = "/data/root";
  for (const auto& c : cases) {
    auto inst = InstanceDir(root, c.id);
    auto mods = ModsDir(root, c.id);
    if (c.ok) {
      ASSERT_TRUE(inst) << c.id;
      ASSERT_TRUE(mods) << c.id;
      EXPECT_EQ(*inst, root / "instances" / c.id);
      EXPECT_EQ(*mods, root / "instances" / c.id / "mods");
    } else {
      ASSERT_FALSE(inst) << c.id;
      ASSERT_FALSE(mods) << c.id;
      EXPECT_EQ(inst.error().What(), "некорректный идентификатор профиля");
      EXPECT_EQ(mods.error().What(), "некорректный идентификатор профиля");
    }
  }
}

TEST(InstanceDirTest, CreatesNothing) {
  orvanta::testing::TempDir tmp("request-test");
  fs::path root = tmp.path / "root";
  ASSERT_TRUE(ModsDir(root, "p1"));
  ASSERT_TRUE(InstanceDir(root, "p1"));
  // Even the root is absent, so neither call made a folder on the way to its path.
  EXPECT_FALSE(fs::exists(root));
}

TEST(ValidMemoryTest, OnlyStepsOf512Between1024And8192) {
  std::vector<int64_t> good;
  for (int64_t m = 1024; m <= 8192; m += 512) good.push_back(m);
  // (8192 - 1024) / 512 + 1 = 15, which guards the loop above against a wrong bound or step.
  EXPECT_EQ(good.size(), 15u);
  for (int64_t m : good) EXPECT_TRUE(ValidMemory(m)) << m;
  // 1025 and 1537 are in range but off the step; 512, 8704 and the negative multiples are on the
  // step but out of range.
  for (int64_t m : {0LL, 512LL, 1000LL, 1023LL, 1025LL, 1536LL + 1, 8704LL, 8192LL + 512, -1024LL,
                    -8192LL, static_cast<long long>(INT64_MIN)}) {
    EXPECT_FALSE(ValidMemory(m)) << m;
  }
  EXPECT_EQ(MemoryMessage, "память игры должна быть от 1024 до 8192 МБ с шагом 512");
}

TEST(ProgressTest, JsonAlwaysHasAllFiveKeysInOrder) {
  // Compared as text, so a changed key order fails as well as a missing key.
  EXPECT_EQ(json::Dump(ToJson(Progress{})),
            R"({"phase":"","index":0,"total":0,"path":"","message":""})");
  EXPECT_EQ(
      json::Dump(ToJson(Progress{"download", 3, 10, "mods/a.jar", "Загрузка"})),
      R"({"phase":"download","index":3,"total":10,"path":"mods/a.jar","message":"Загрузка"})");
}

}  // namespace
}  // namespace orvanta::game
