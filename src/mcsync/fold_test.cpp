// The case-folding table against the Unicode data it was written from.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "mcsync/internal.hpp"

namespace orvanta::mcsync {
namespace {

// Debian's unicode-data, installed by scripts/setup.
constexpr char kCaseFolding[] = "/usr/share/unicode/CaseFolding.txt";

// Walks the whole code space, so a folding the table has but the data lacks is caught as well as a
// missing one.
TEST(SimpleFold, MatchesCaseFoldingTxtForEveryCodePoint) {
  std::ifstream in(kCaseFolding);
  ASSERT_TRUE(in) << kCaseFolding << " is missing: scripts/setup installs unicode-data";
  std::map<char32_t, char32_t> simple;  // the C and S mappings
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string code, status, mapping;
    std::getline(fields, code, ';');
    std::getline(fields, status, ';');
    std::getline(fields, mapping, ';');
    // Fields are split at ';' alone, so the status keeps its leading space. Full and Turkic
    // foldings are left out.
    if (status != " C" && status != " S") continue;
    simple[static_cast<char32_t>(std::stoul(code, nullptr, 16))] =
        static_cast<char32_t>(std::stoul(mapping, nullptr, 16));
  }
  // Guards against a truncated or reformatted file, which would leave few mappings to compare.
  ASSERT_GT(simple.size(), 1400u);
  size_t wrong = 0;
  for (char32_t r = 0; r <= 0x10FFFF; ++r) {
    auto it = simple.find(r);
    // A code point without a mapping must fold to itself.
    const char32_t want = it == simple.end() ? r : it->second;
    // Only the first ten mismatches are printed, but all are counted for the final check.
    if (simpleFold(r) != want && ++wrong <= 10) {
      ADD_FAILURE() << std::hex << "U+" << static_cast<uint32_t>(r) << " folds to U+"
                    << static_cast<uint32_t>(simpleFold(r)) << ", not U+"
                    << static_cast<uint32_t>(want);
    }
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace orvanta::mcsync
