/*
 * Checks the hash against published vectors, then shows that keys sharing one standard hash spread
 * out under a random key.
 */
#include "base/keyhash.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "testing/support/hash_flood.hpp"

namespace orvanta::keyhash {
namespace {

TEST(KeyHash, ReferenceVectors) {
  // The SipHash-2-4 vectors of its authors: key 00..0f, message 00..(n-1).
  const Key key{.K0 = 0x0706050403020100ULL, .K1 = 0x0f0e0d0c0b0a0908ULL};
  std::string message;
  for (char c = 0; c < 15; ++c) message += c;
  EXPECT_EQ(SipHash(key, ""), 0x726fdb47dd0e0e31ULL);
  // Fifteen bytes cover both paths, one whole word and seven leftover bytes, while the empty
  // message absorbs only the closing word.
  EXPECT_EQ(SipHash(key, message), 0xa129ca6149be45e5ULL);
}

TEST(KeyHash, KeysThatCollideUnderTheStandardHashDoNotCollideHere) {
  const auto keys = orvanta::testing::StdHashCollisions(4096);
  std::set<size_t> standard;
  std::set<size_t> keyed;
  const Hasher hasher{RandomKey()};
  for (const std::string& k : keys) {
    standard.insert(std::hash<std::string>{}(k));
    keyed.insert(hasher(k));
  }
  // Guards the premise: without real collisions the next check would prove nothing.
  ASSERT_EQ(standard.size(), 1u) << "the keys no longer collide under std::hash";
  // Leaves room for one chance collision.
  EXPECT_GE(keyed.size(), keys.size() - 1);
  EXPECT_NE(RandomKey().K0, RandomKey().K0);
}

}  // namespace
}  // namespace orvanta::keyhash
