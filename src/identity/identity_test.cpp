/*
 * Table tests for the two identity checks: each row pairs an input with the expected verdict, and
 * one loop per table runs them all, so a failing row does not hide later ones.
 */
#include "identity/identity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanta::identity {
namespace {

using namespace std::string_literals;

TEST(ValidGameName, Table) {
  struct Case {
    std::string name;
    bool want;
  };
  // The s suffix keeps the embedded NUL: as a plain literal "Ste\0ve" would become "Ste", three
  // valid characters, and the row would test nothing.
  const std::vector<Case> cases = {
      {"abc", true},
      {"Player_16_chars_", true},
      {"Steve", true},
      {"123", true},
      {"___", true},
      {"ab", false},
      {"Player_17_chars__", false},
      {"", false},
      {"with-hyphen", false},
      {"with space", false},
      {"dot.name", false},
      {"Игрок", false},
      {"Stevе", false},  // Cyrillic е
      {"Steve\n", false},
      {"\nSteve", false},
      {"Ste\0ve"s, false},
      {std::string(100000, 'a'), false},
  };
  for (const auto& c : cases) {
    // Cutting the message to 40 bytes keeps the 100000-letter row from flooding the output.
    EXPECT_EQ(ValidGameName(c.name), c.want) << c.name.substr(0, 40);
  }
}

TEST(ValidUUID, Table) {
  struct Case {
    std::string text;
    bool want;
  };
  // The rows ending in \0 and \xc3 are 36 bytes long, so they pass the length test and reach the
  // digit check.
  const std::vector<Case> cases = {
      {"123e4567-e89b-12d3-a456-426614174000", true},
      {"123E4567-E89B-12D3-A456-426614174ABC", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"123e4567e89b12d3a456426614174000", false},
      {"{123e4567-e89b-12d3-a456-426614174000}", false},
      {"123e45678-e89b-12d3-a456-42661417400", false},  // first hyphen one later
      {"123g4567-e89b-12d3-a456-426614174000", false},
      {"123e4567-e89b-12d3-a456-42661417400", false},
      {"123e4567-e89b-12d3-a456-4266141740000", false},
      {"123e4567_e89b_12d3_a456_426614174000", false},
      {"123e4567-e89b-12d3-a456-42661417400\0"s, false},
      {"123e4567-e89b-12d3-a456-42661417400\xc3", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidUUID(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace orvanta::identity
