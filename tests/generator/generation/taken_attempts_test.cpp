/*
 * Checks that a TakenAttempts table gives each generation attempt its own bit, keeps set bits
 * apart from clear ones, and answers NONE when it has no bit to give. The constructor's four
 * limits bound the arguments of index(), whose result is then passed to set() and test().
 */
#include "generator/generation/taken_attempts.hpp"

#include <gtest/gtest.h>

#include <set>

namespace corvane {
namespace {

constexpr PatternKind KINDS[] = {PatternKind::FirstDotLast, PatternKind::FirstLast,
                                 PatternKind::InitialLastNumber, PatternKind::FirstUnderscoreLast,
                                 PatternKind::FirstNumber};

bool shows_number(PatternKind kind) {
  return kind == PatternKind::InitialLastNumber || kind == PatternKind::FirstNumber;
}
bool shows_last(PatternKind kind) { return kind != PatternKind::FirstNumber; }

// Two attempts share a bit exactly when they name the same parts of the same user part.
TEST(TakenAttempts, DistinctAttemptsHaveDistinctBits) {
  const TakenAttempts taken(4, 3, 12, 2);
  ASSERT_TRUE(taken.usable());
  std::set<std::uint64_t> bits;
  std::size_t attempts = 0;
  for (const PatternKind kind : KINDS) {
    for (std::uint64_t f = 0; f < 4; ++f) {
      // A part the kind doesn't show is held at 0, so an attempt isn't counted twice under one
      // bit.
      for (std::uint64_t l = 0; l < (shows_last(kind) ? 3u : 1u); ++l) {
        // The number limit is inclusive: 12 gives 13 values, 0 to 12.
        for (std::uint64_t n = 0; n <= (shows_number(kind) ? 12u : 0u); ++n) {
          for (std::uint64_t d = 0; d < 2; ++d) {
            const std::uint64_t i = taken.index(kind, f, l, n, d);
            // Needed because a single NONE would enter the set as one more distinct value and the
            // final comparison would still hold.
            ASSERT_NE(i, TakenAttempts::NONE);
            bits.insert(i);
            ++attempts;
          }
        }
      }
    }
  }
  // Both sides are 488: 3 * 24 without a number, 312 for InitialLastNumber, 104 for FirstNumber.
  EXPECT_EQ(bits.size(), attempts);
}

TEST(TakenAttempts, SetBitsStayAndOthersStayClear) {
  TakenAttempts taken(4, 3, 12, 2);
  const std::uint64_t a = taken.index(PatternKind::FirstNumber, 3, 0, 12, 1);
  const std::uint64_t b = taken.index(PatternKind::FirstNumber, 3, 0, 11, 1);
  EXPECT_FALSE(taken.test(a));
  taken.set(a);
  EXPECT_TRUE(taken.test(a));
  EXPECT_FALSE(taken.test(b));
}

TEST(TakenAttempts, OutOfRangeOrTooLargeGivesNoBit) {
  TakenAttempts taken(4, 3, 12, 2);
  // Each of these three calls has one argument just past its limit: first 4, number 13, domain 2.
  EXPECT_EQ(taken.index(PatternKind::FirstLast, 4, 0, 0, 0), TakenAttempts::NONE);
  EXPECT_EQ(taken.index(PatternKind::FirstNumber, 0, 0, 13, 0), TakenAttempts::NONE);
  EXPECT_EQ(taken.index(PatternKind::FirstLast, 0, 0, 0, 2), TakenAttempts::NONE);
  taken.set(TakenAttempts::NONE);  // ignored
  EXPECT_FALSE(taken.test(TakenAttempts::NONE));

  const TakenAttempts large(20000, 20000, 999, 40);
  EXPECT_FALSE(large.usable());
  // These arguments are within the limits, so NONE comes from the table's size alone.
  EXPECT_EQ(large.index(PatternKind::FirstLast, 1, 1, 0, 1), TakenAttempts::NONE);
}

}  // namespace
}  // namespace corvane
