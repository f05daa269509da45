#include "generator/planning/partition.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "generator/base/unicode_text.hpp"
#include "generator/generation/run_to_count.hpp"
#include "generator/generation/address_estimate.hpp"

namespace corvane {
namespace {

using Strings = std::vector<std::string>;

char32_t first_code_point(std::string_view s) {
  std::size_t pos = 0;
  return text::decode_next(s, pos);
}

std::string domain_of(const std::string& address) { return address.substr(address.rfind('@') + 1); }

Strings many_names() {
  // Twenty first letters, including a name that makes `user...` addresses of its own.
  Strings names;
  const char* firsts[] = {"Anna", "Bob", "Carl", "Dora", "Emil", "Fay", "Gus",
                          "Hana", "Ivo", "Jan",  "Kim",  "Lea",  "Max", "Nina",
                          "Otto", "Per", "Rosa", "Sven", "User", "Vera"};
  const char* lasts[] = {"Berg", "Holm", "Lind", "Dahl"};
  for (const char* f : firsts) {
    for (const char* l : lasts) names.push_back(std::string(f) + " " + l);
  }
  return names;
}

Strings load_data(const std::string& name) {
  std::ifstream in(std::string(CORVANE_DATA_DIR) + "/" + name);
  Strings lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Generator make_generator(Strings names, Strings domains, std::uint64_t seed) {
  Generator g =
      Generator::create(std::move(names), std::move(domains), std::optional<std::uint64_t>(seed));
  return g;
}

TEST(PartitionPlan, OnePartWhenTheCountFits) {
  const Generator g = make_generator(many_names(), {"a.com", "b.org"}, 1);
  auto made = PartitionPlan::make(g.settings(), {1000, 1000, 1});
  ASSERT_TRUE(made.ok());
  const PartitionPlan& plan = made.value();
  ASSERT_EQ(plan.part_count(), 1u);
  EXPECT_EQ(plan.part(0).count, 1000u);
}

TEST(PartitionPlan, PartsFitTheLimitAndSumToTheCount) {
  const Generator g = make_generator(many_names(), {"a.com", "b.org", "c.net", "d.de"}, 1);
  struct Case {
    std::uint64_t count;
    std::uint64_t limit;
    std::uint64_t min_parts;
  };
  const Case cases[] = {{100000, 20000, 1},
                        {100000, 3000, 1},
                        {1000, 1000, 4},
                        {12345, 100000, 7},
                        {100000, 2000, 1}};
  for (const Case& c : cases) {
    auto made = PartitionPlan::make(g.settings(), {c.count, c.limit, c.min_parts});
    ASSERT_TRUE(made.ok()) << c.count << " " << c.limit;
    const PartitionPlan& plan = made.value();
    std::uint64_t sum = 0;
    for (std::size_t p = 0; p < plan.part_count(); ++p) {
      EXPECT_LE(plan.part(p).count, c.limit);
      sum += plan.part(p).count;
    }
    EXPECT_EQ(sum, c.count);
    EXPECT_GE(plan.part_count(), c.min_parts);
  }
}

TEST(PartitionPlan, SameArgumentsSamePlanWhateverTheRandomCaches) {
  // Without a seed the caches differ between the two generators; the plans may not.
  const Generator a = Generator::create(many_names(), {"a.com", "b.org", "c.net"});
  const Generator b = Generator::create(many_names(), {"a.com", "b.org", "c.net"});
  auto made_a = PartitionPlan::make(a.settings(), {50000, 4000, 3});
  auto made_b = PartitionPlan::make(b.settings(), {50000, 4000, 3});
  ASSERT_TRUE(made_a.ok());
  ASSERT_TRUE(made_b.ok());
  const PartitionPlan& pa = made_a.value();
  const PartitionPlan& pb = made_b.value();
  ASSERT_EQ(pa.part_count(), pb.part_count());
  for (std::size_t p = 0; p < pa.part_count(); ++p) {
    EXPECT_EQ(pa.part(p).count, pb.part(p).count);
    const PartLists la = pa.lists_for(p, 9);
    const PartLists lb = pb.lists_for(p, 9);
    EXPECT_EQ(la.first_keys, lb.first_keys);
    EXPECT_EQ(*la.domains, *lb.domains);
    EXPECT_EQ(la.seed, lb.seed);
  }
}

TEST(PartitionPlan, ReportsACellTooLargeAndTooManyShards) {
  const Generator g = make_generator(many_names(), {"a.com", "b.org"}, 1);
  // Twenty letters at two domains: one cell holds about 1/40 of the count.
  auto too_large = PartitionPlan::make(g.settings(), {100000, 1000, 1});
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error().kind, PlanError::Kind::CellTooLarge);
  EXPECT_GT(too_large.error().largest_cell, 1000u);

  auto too_many = PartitionPlan::make(g.settings(), {100, 1000, 41});
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().kind, PlanError::Kind::TooFewParts);
  EXPECT_EQ(too_many.error().max_parts, 40u);

  auto most = PartitionPlan::make(g.settings(), {100, 1000, 40});
  ASSERT_TRUE(most.ok());
  EXPECT_EQ(most.value().part_count(), 40u);
}

TEST(PartitionPlan, DomainsDifferingOnlyInCaseShareACell) {
  const Generator g = make_generator(many_names(), {"A.com", "a.com", "b.org"}, 1);
  auto made = PartitionPlan::make(g.settings(), {100, 1000, 40});
  ASSERT_TRUE(made.ok());
  const PartitionPlan& plan = made.value();
  for (std::size_t p = 0; p < plan.part_count(); ++p) {
    const auto domains = *plan.lists_for(p, 1).domains;
    const bool upper = std::find(domains.begin(), domains.end(), "A.com") != domains.end();
    const bool lower = std::find(domains.begin(), domains.end(), "a.com") != domains.end();
    EXPECT_EQ(upper, lower);
  }
}

TEST(PartitionPlan, ShardsTakeContiguousNonEmptyRangesOfEveryPart) {
  const Generator g = make_generator(many_names(), {"a.com", "b.org", "c.net"}, 1);
  for (const std::uint64_t n : {1u, 2u, 3u, 4u, 7u, 60u}) {
    auto made = PartitionPlan::make(g.settings(), {100000, 100000, n});
    ASSERT_TRUE(made.ok()) << n;
    const PartitionPlan& plan = made.value();
    std::size_t next = 0;
    for (std::uint64_t k = 0; k < n; ++k) {
      const auto [first, last] = plan.shard_range(k, n);
      EXPECT_EQ(first, next) << n;
      EXPECT_LT(first, last) << n;
      next = last;
    }
    EXPECT_EQ(next, plan.part_count()) << n;
  }
}

// Makes every part of the plan as a run does and returns the addresses of each.
std::vector<Strings> make_parts(Generator& g, const PartitionPlan& plan,
                                std::optional<std::uint64_t> seed) {
  std::vector<Strings> parts;
  for (std::size_t p = 0; p < plan.part_count(); ++p) {
    EXPECT_FALSE(g.enter_part(plan.lists_for(p, seed)));
    AddressList list = run_to_count(g, plan.part(p).count);
    Strings addresses;
    for (std::size_t i = 0; i < list.size(); ++i) addresses.push_back(list[i]);
    parts.push_back(std::move(addresses));
  }
  return parts;
}

// Each part's addresses begin with a key it owns, at a domain it owns, also the fallbacks;
// no address is in two parts.
void expect_parts_keep_to_their_cells(Generator& g, const PartitionPlan& plan,
                                      const std::string& what) {
  const std::vector<Strings> parts = make_parts(g, plan, 3);
  std::set<std::string> seen;
  std::uint64_t total = 0;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const PartLists lists = plan.lists_for(p, 3);
    EXPECT_EQ(parts[p].size(), plan.part(p).count) << what;
    for (const std::string& a : parts[p]) {
      const char32_t key = first_code_point(a);
      EXPECT_TRUE(std::binary_search(lists.first_keys.begin(), lists.first_keys.end(), key))
          << what << ": " << a << " in part " << p;
      const std::string domain = domain_of(a);
      const bool own_domain = lists.domains->empty()
                                  ? domain == EXAMPLE_DOMAIN
                                  : std::find(lists.domains->begin(), lists.domains->end(),
                                              domain) != lists.domains->end();
      EXPECT_TRUE(own_domain) << what << ": " << a << " in part " << p;
      EXPECT_TRUE(seen.insert(a).second) << what << ": " << a << " twice";
    }
    total += parts[p].size();
  }
  EXPECT_EQ(total, seen.size());
}

// Every initial forms as many user parts with a last name and a number as a hundred first
// names without, so the first letters hold nearly alike however many names begin with them.
// A run that asks for most of what the lists hold must give each part what its cells hold
// (names-en: 71 first names begin with "j", 1 with "x"; a billion is 93 % of all).
// A count of nothing still has the lists' plan: shards of an empty run are valid.
TEST(PartitionPlan, ACountOfNothingSplitsAsAnyOther) {
  const Generator g = make_generator(many_names(), {"a.com", "b.org"}, 1);
  auto some = PartitionPlan::make(g.settings(), {1000, 1000, 6});
  auto none = PartitionPlan::make(g.settings(), {0, 1000, 6});
  ASSERT_TRUE(some.ok());
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value().max_parts(), some.value().max_parts());
  EXPECT_GE(none.value().part_count(), 6u);
}

TEST(PartitionPlan, NoPartIsAskedForMoreThanItsCellsHold) {
  Generator whole = make_generator(load_data("names-en.txt"), load_data("domains.txt"), 1);
  const std::uint64_t all = estimate_distinct_addresses(whole.settings()).addresses;
  for (const std::uint64_t count : {all / 10, all / 3, all * 93 / 100}) {
    auto made = PartitionPlan::make(whole.settings(), {count, count / 20, 1});
    ASSERT_TRUE(made.ok()) << count;
    const PartitionPlan& plan = made.value();
    double fullest = 0;
    for (std::size_t i = 0; i < plan.part_count(); ++i) {
      Generator g = make_generator(load_data("names-en.txt"), load_data("domains.txt"), 1);
      ASSERT_FALSE(g.enter_part(plan.lists_for(i, 1)));
      const std::uint64_t holds = estimate_distinct_addresses(g.settings()).addresses;
      fullest =
          std::max(fullest, static_cast<double>(plan.part(i).count) / static_cast<double>(holds));
    }
    // Some room left in every part, however full the whole: never asked to fill its cells to
    // the last one, still less beyond them.
    EXPECT_LT(fullest, 0.97) << count << " of " << all;
  }
}

TEST(PartGeneration, AddressesStayInTheirPartsCellsFallbacksIncluded) {
  struct Case {
    const char* what;
    Strings names;
    Strings domains;
    std::uint64_t count;
    std::uint64_t min_length;
    std::uint64_t max_length;
    std::uint64_t min_parts;
  };
  const Case cases[] = {
      {"plain", many_names(), {"a.com", "b.org"}, 20000, 5, 30, 6},
      // Two first letters at one domain: the count exhausts them, so the parts lean on fallbacks.
      {"exhausted", {"User Lee", "Bob Ray", "Ulla Berg"}, {"example.com"}, 8000, 5, 30, 2},
      // Most attempts are too long: length fallbacks, which only the `u` part may write as
      // `user{N}`.
      {"length", {"User Lee", "Bobbybobbybob Ray", "Ulla Berg"}, {"x.io", "y.io"}, 3000, 5, 8, 4},
      // Nothing fits at all: every address is a `user{N}` fallback.
      {"empty range", many_names(), {"a.com", "b.org", "c.net"}, 3000, 9, 3, 3},
      {"no domains", many_names(), {}, 5000, 5, 30, 5},
  };
  for (const Case& c : cases) {
    Generator g = make_generator(c.names, c.domains, 11);
    g.with_length_range(c.min_length, c.max_length);
    ASSERT_FALSE(g.with_filter(100000, 0.01));
    auto made = PartitionPlan::make(g.settings(), {c.count, c.count, c.min_parts});
    ASSERT_TRUE(made.ok()) << c.what;
    const PartitionPlan& plan = made.value();
    expect_parts_keep_to_their_cells(g, plan, c.what);
  }
}

TEST(PartGeneration, ASeededPartRepeatsWhicheverPartsCameBefore) {
  Generator a = make_generator(many_names(), {"a.com", "b.org"}, 5);
  Generator b = make_generator(many_names(), {"a.com", "b.org"}, 5);
  auto made = PartitionPlan::make(a.settings(), {30000, 30000, 4});
  ASSERT_TRUE(made.ok());
  const PartitionPlan& plan = made.value();
  const std::vector<Strings> all = make_parts(a, plan, 5);
  // The last part alone, made by a generator that made no other part.
  const std::size_t last = plan.part_count() - 1;
  ASSERT_FALSE(b.enter_part(plan.lists_for(last, 5)));
  AddressList list = run_to_count(b, plan.part(last).count);
  Strings alone;
  for (std::size_t i = 0; i < list.size(); ++i) alone.push_back(list[i]);
  EXPECT_EQ(alone, all[last]);
}

}  // namespace
}  // namespace corvane
