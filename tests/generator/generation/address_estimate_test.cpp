/*
 * The estimate of how many distinct addresses a generator can form is checked against a
 * brute-force list of user parts. The helper gathers names from the generator's settings, builds
 * each pattern's spellings into a set, and the tests count those within the length range.
 * Addresses are then user parts times domains, with domains compared without case.
 */
#include "generator/generation/address_estimate.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "generator/generation/generator.hpp"

namespace corvane {
namespace {

using Strings = std::vector<std::string>;

// Every user part the generators can build from these lists, written out one by one.
std::set<std::string> enumerate_user_parts(const Generator& g) {
  // Sets are used because a name may occur in both a list and its cache, and several first names
  // share an initial; each must count once.
  std::set<std::string> firsts, initials, lasts;
  for (const NameList* list : {g.settings().first_names.get(), g.settings().first_cache.get()}) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      firsts.emplace(list->lower(i));
      initials.emplace(list->initial(i));
    }
  }
  for (const NameList* list : {g.settings().last_names.get(), g.settings().last_cache.get()}) {
    for (std::size_t i = 0; i < list->size(); ++i) lasts.emplace(list->lower(i));
  }
  std::set<std::string> users;
  for (const auto& f : firsts) {
    for (const auto& l : lasts) {
      users.insert(f + "." + l);
      users.insert(f + l);
      users.insert(f + "_" + l);
    }
    // Numbers start at 1 because a 0 would be written as no number, and run to three digits.
    for (int n = 1; n <= 999; ++n) users.insert(f + std::to_string(n));
  }
  for (const auto& i : initials) {
    for (const auto& l : lasts) {
      users.insert(i + l);
      for (int n = 1; n <= 999; ++n) users.insert(i + l + std::to_string(n));
    }
  }
  return users;
}

TEST(AddressEstimate, MatchesTheEnumeratedUserPartsInEveryLengthRange) {
  // Names chosen so that no two choices spell the same user part: the estimate is then exact.
  Generator g = Generator::create({"Anna Berg", "Carl Dahl", "Eva Lund", "Bo Ek"},
                                  {"x.org", "y.org", "z.org"});
  // The list is built once, before any range is set, since the range only filters the parts and
  // does not change their spelling.
  const std::set<std::string> users = enumerate_user_parts(g);
  struct Case {
    std::uint64_t min_length;
    std::uint64_t max_length;
  };
  // In the range 7 to 7, for example, anna fits with the numbers 100 to 999 and aberg with 10 to
  // 99. The last case has its minimum above its maximum, so nothing fits.
  const Case cases[] = {{5, 30}, {0, 100}, {1, 4}, {7, 7}, {9, 12}, {40, 60}, {10, 5}};
  for (const auto& c : cases) {
    g.with_length_range(c.min_length, c.max_length);
    std::uint64_t expected = 0;
    for (const auto& user : users) {
      // Both ends of the range are inclusive, and the length is that of the user part alone,
      // without the @ and domain.
      if (user.size() >= c.min_length && user.size() <= c.max_length) ++expected;
    }
    const AddressEstimate estimate = estimate_distinct_addresses(g.settings());
    EXPECT_EQ(estimate.user_parts, expected) << c.min_length << ".." << c.max_length;
    EXPECT_EQ(estimate.domains, 3u);
    EXPECT_EQ(estimate.addresses, expected * 3) << c.min_length << ".." << c.max_length;
  }
}

TEST(AddressEstimate, NothingFitsARangeNoNameReaches) {
  Generator g = Generator::create({}, {});
  g.with_length_range(40, 60);
  EXPECT_EQ(estimate_distinct_addresses(g.settings()).user_parts, 0u);
  EXPECT_EQ(estimate_distinct_addresses(g.settings()).addresses, 0u);
}

TEST(AddressEstimate, DomainsCountedWithoutCase) {
  struct Case {
    Strings domains;
    std::uint64_t distinct;
  };
  const Case cases[] = {
      {{"x.org", "X.ORG", "y.org"}, 2},
      {{"a.org", "b.org", "c.org", "a.org"}, 3},
      {{}, 1},  // the example domain
  };
  for (const auto& c : cases) {
    const Generator g = Generator::create({"Anna Berg"}, c.domains);
    const AddressEstimate estimate = estimate_distinct_addresses(g.settings());
    EXPECT_EQ(estimate.domains, c.distinct);
    // The user parts stay the same whatever the domains, so repeats must not raise the product.
    EXPECT_EQ(estimate.addresses, estimate.user_parts * c.distinct);
  }
}

TEST(AddressEstimate, BuiltInListsFormAboutAMillionAndAQuarter) {
  // 72 first names (with about 20 initials), 3 last names and 10 domains: numbered patterns
  // dominate.
  const Generator g = Generator::create(default_names(), default_domains());
  const AddressEstimate estimate = estimate_distinct_addresses(g.settings());
  // By the counts above, 72 * 999 numbered first names and about 20 * 3 * 999 numbered initials
  // with last names make some 132000 user parts. Ten domains bring that to about 1.3 million,
  // before the length range removes the shortest.
  EXPECT_GT(estimate.addresses, 1000000u);
  EXPECT_LT(estimate.addresses, 1500000u);
  std::uint64_t in_range = 0;
  for (const auto& user : enumerate_user_parts(g))
    in_range += user.size() >= 5 && user.size() <= 30;
  // No range was set on this generator, so this also pins its default of 5 to 30.
  EXPECT_EQ(estimate.user_parts, in_range);
}

}  // namespace
}  // namespace corvane
