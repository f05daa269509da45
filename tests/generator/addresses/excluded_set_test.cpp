/*
 * Lines go in through add_line, which says whether it took one; finish comes next, and size,
 * contains and memory_bytes are asked only after it. Matching ignores case and Unicode
 * compatibility differences, so the tests add one spelling and look up another. The last test uses
 * no set: it checks that a random stream is fixed by its seed and stream number together.
 */
#include "generator/addresses/excluded_set.hpp"

#include <gtest/gtest.h>

#include <string>

#include "generator/base/random.hpp"

namespace corvane {
namespace {

TEST(ExcludedSet, TakesAddressLinesAndIgnoresTheRest) {
  struct Case {
    const char* line;
    bool taken;
  };
  // Blanks around an address are dropped, but a space, tab, no-break space, control character or
  // ill-formed byte inside it makes the line fail. Both sides of the @ need text, and a second @
  // is accepted.
  const Case cases[] = {
      {"ann.lee@example.com", true},
      {"  ann.lee@example.com\r", true},
      {"\"odd\"@x@example.com", true},
      {"", false},
      {"   ", false},
      {"no-at-sign.example.com", false},
      {"@example.com", false},
      {"ann.lee@", false},
      {"ann lee@example.com", false},
      {"ann\tlee@example.com", false},
      {"ann\u00a0lee@example.com", false},
      {"ann\x01lee@example.com", false},
      {"ann\xff@example.com", false},
  };
  for (const auto& c : cases) {
    // A fresh set for each case keeps one line's result from depending on the lines before it.
    ExcludedSet set;
    EXPECT_EQ(set.add_line(c.line), c.taken) << c.line;
  }
}

TEST(ExcludedSet, MatchesIgnoringCase) {
  ExcludedSet set;
  ASSERT_TRUE(set.add_line("Ann.Lee@Example.COM"));
  ASSERT_TRUE(set.add_line("ÉLODIE.BRONTË@EXAMPLE.ORG"));
  set.finish();
  EXPECT_TRUE(set.contains("ann.lee@example.com"));
  EXPECT_TRUE(set.contains("ANN.LEE@EXAMPLE.COM"));
  EXPECT_TRUE(set.contains("élodie.brontë@example.org"));
  EXPECT_FALSE(set.contains("ann.lee@example.org"));
  EXPECT_FALSE(set.contains("ann.lee2@example.com"));
}

TEST(ExcludedSet, MatchesUnderCompatibilityCaselessComparison) {
  // What a case-insensitive database collation takes for one address: width, ligatures, the
  // sharp s, final sigma and the Kelvin sign.
  ExcludedSet set;
  for (const char* line :
       {"\uFF2A\uFF4F\uFF48\uFF4E@example.com", "\uFB01ona@example.com", "STRASSE@example.com",
        "\u039F\u0394\u039F\u03A3@example.com", "\u212Aim@example.com"}) {
    ASSERT_TRUE(set.add_line(line)) << line;
  }
  set.finish();
  for (const char* address : {"john@example.com", "fiona@example.com", "stra\u00DFe@example.com",
                              "\u03BF\u03B4\u03BF\u03C2@example.com", "kim@example.com"}) {
    EXPECT_TRUE(set.contains(address)) << address;
  }
  EXPECT_FALSE(set.contains("jon@example.com"));
}

TEST(ExcludedSet, HoldsManyAddressesAndFindsEachOfThem) {
  ExcludedSet set;
  for (int i = 0; i < 200000; ++i) set.add_line("user" + std::to_string(i) + "@example.com");
  // Repeats count once.
  for (int i = 0; i < 1000; ++i) set.add_line("USER" + std::to_string(i) + "@EXAMPLE.COM");
  set.finish();
  // There were 201000 calls to add_line, but the last 1000 differ from earlier ones only in case,
  // so 200000 remain.
  EXPECT_EQ(set.size(), 200000u);
  for (int i = 0; i < 200000; ++i) {
    ASSERT_TRUE(set.contains("user" + std::to_string(i) + "@example.com")) << i;
  }
  int false_hits = 0;
  for (int i = 200000; i < 400000; ++i) {
    false_hits += set.contains("user" + std::to_string(i) + "@example.com") ? 1 : 0;
  }
  EXPECT_EQ(false_hits, 0);
  // Compact: well under the bytes of the addresses themselves.
  EXPECT_LT(set.memory_bytes(), 200000u * 12);
}

TEST(ExcludedSet, EmptySetHoldsNothing) {
  ExcludedSet set;
  set.finish();
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.contains("ann.lee@example.com"));
}

TEST(RandomStreams, SameSeedAndStreamRepeatAndOtherStreamsDiffer) {
  Rng a = Rng::for_stream(42, 7);
  Rng b = Rng::for_stream(42, 7);
  Rng other_stream = Rng::for_stream(42, 8);
  Rng other_seed = Rng::for_stream(43, 7);
  int same_as_other_stream = 0;
  int same_as_other_seed = 0;
  for (int i = 0; i < 1000; ++i) {
    // The draw is kept in x because each call to next moves the stream on, and three comparisons
    // need the same one.
    const std::uint64_t x = a.next();
    ASSERT_EQ(x, b.next());
    same_as_other_stream += x == other_stream.next() ? 1 : 0;
    same_as_other_seed += x == other_seed.next() ? 1 : 0;
  }
  EXPECT_EQ(same_as_other_stream, 0);
  EXPECT_EQ(same_as_other_seed, 0);
}

}  // namespace
}  // namespace corvane
