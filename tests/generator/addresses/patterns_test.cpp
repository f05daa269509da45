/*
 * A roll from 0 to 99 picks an address pattern by weight, and a pattern is then written into a
 * caller's buffer. The tests check the edges of each weight band and that the length computed
 * beforehand equals the length written.
 */
#include "generator/addresses/patterns.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Patterns, RollsFallOnTheWeightsInTableOrder) {
  EXPECT_EQ(PATTERN_WEIGHTS, 100u);
  // Each row holds the first and last roll of a band: widths 35, 25, 20, 10 and 10 add up to 100.
  const std::pair<std::uint64_t, PatternKind> cases[] = {
      {0, PatternKind::FirstDotLast},         {34, PatternKind::FirstDotLast},
      {35, PatternKind::FirstLast},           {59, PatternKind::FirstLast},
      {60, PatternKind::InitialLastNumber},   {79, PatternKind::InitialLastNumber},
      {80, PatternKind::FirstUnderscoreLast}, {89, PatternKind::FirstUnderscoreLast},
      {90, PatternKind::FirstNumber},         {99, PatternKind::FirstNumber},
  };
  for (const auto& [roll, kind] : cases) EXPECT_EQ(pattern_for_roll(roll).kind, kind) << roll;
}

TEST(Patterns, NumberedPatternsDrawNumbersTheirWriterShows) {
  for (const Pattern& p : PATTERNS) {
    if (!p.numbered) continue;
    // A 0 would be written as no number at all.
    EXPECT_GT(p.chunk_numbers.min, 0u);
    EXPECT_LE(p.chunk_numbers.min, p.chunk_numbers.max);
    char out[64];
    // The largest number has the most digits, so this is the longest text for these names; end
    // points just past its last character.
    const char* end = write_user_part(out, p.kind, "ann", "a", "lee", p.chunk_numbers.max);
    EXPECT_EQ(static_cast<std::size_t>(end - out),
              user_part_length(p.kind, "ann", "a", "lee", p.chunk_numbers.max));
  }
  EXPECT_GT(FIRST_NUMBER_REDRAW.min, 0u);
}

}  // namespace
}  // namespace corvane
