#include "generator/generation/top_up.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "generator/addresses/excluded_set.hpp"
#include "generator/base/accent_key.hpp"
#include "generator/base/parallel_for.hpp"
#include "generator/generation/run_to_count.hpp"
#include "generator/generation/test_lists.hpp"

namespace corvane {
namespace {

using namespace test_lists;

TEST(TopUp, NoRepeatsWhenTheNamesRunOut) {
  // Three first names, one last name and one domain form far fewer than 5000 addresses.
  Generator g = Generator::create({"Anna Berg", "Carl Berg", "Dora Berg"}, {"x.org"});
  const Strings out = to_strings(run_to_count(g, 5000));
  ASSERT_EQ(out.size(), 5000u);
  EXPECT_TRUE(all_distinct(out));
}

TEST(TopUp, LargeShortfallIsMadeInParallelRoundsWithoutRepeats) {
  // At one domain, a million addresses from names-en repeat themselves enough that rounds of
  // chunks make most of the shortfall, and the attempt loop only the rest. An excluded set
  // takes some of what they would make. The same seed gives the same addresses again (the
  // command-line tests vary the thread count).
  auto excluded = std::make_shared<ExcludedSet>();
  const Strings names = load_data("names-en.txt");
  for (std::size_t i = 0; i < names.size(); i += 7) {
    const std::string first = names[i].substr(0, names[i].find(' '));
    for (int n = 10; n < 100; ++n) {
      ASSERT_TRUE(excluded->add_line(first + std::to_string(n) + "@X.ORG"));
    }
  }
  excluded->finish();
  constexpr std::uint64_t COUNT = 1000000;
  Strings reference;
  // The second run carries the names of each address, as records need, which changes none.
  for (const bool display_names : {false, true}) {
    Generator g = Generator::create(names, {"x.org"}, 99, NameScript::Unicode, display_names);
    g.with_excluded(excluded);
    const AddressList list = run_to_count(g, COUNT);
    const Strings out = to_strings(list);
    if (display_names) {
      // Every address begins with its first name or that name's initial and the last name.
      for (std::size_t i = list.indexed_prefix(); i < list.size(); ++i) {
        ASSERT_TRUE(shows_its_names(g, list, i)) << out[i];
      }
    }
    ASSERT_EQ(out.size(), COUNT);
    EXPECT_TRUE(all_distinct(out));
    for (const std::string& address : out) ASSERT_FALSE(excluded->contains(address)) << address;
    // Past the sorted first pass: the rounds' addresses, then the attempt loop's.
    const std::size_t appended = COUNT - list.indexed_prefix();
    EXPECT_GT(appended, 50000u);
    EXPECT_LT(g.issued(), appended / 2);
    if (reference.empty()) {
      reference = out;
    } else {
      EXPECT_TRUE(out == reference) << "the same seed gave other addresses";
    }
  }
}

TEST(TopUp, LengthRangeHoldsExceptNumberedFallbacks) {
  Generator g = Generator::create(load_data("names-en.txt"), {"x.org"});
  g.with_length_range(12, 14);
  const Strings out = to_strings(run_to_count(g, 20000));
  ASSERT_EQ(out.size(), 20000u);
  EXPECT_TRUE(all_distinct(out));
  const std::regex numbered(".*[0-9]");
  for (const auto& address : out) {
    const std::string user = user_of(address);
    if (user.size() < 12 || user.size() > 14) {
      EXPECT_TRUE(std::regex_match(user, numbered)) << address;
    }
  }
}

TEST(TopUp, EmptyDomainsAndEmptyRange) {
  Generator g = Generator::create({"Anna Berg"}, {});
  for (const auto& address : to_strings(run_to_count(g, 3000))) {
    EXPECT_EQ(address.substr(address.rfind('@')), "@example.com");
  }
  g.with_length_range(9, 3);
  const Strings out = to_strings(run_to_count(g, 50));
  ASSERT_EQ(out.size(), 50u);
  for (const auto& address : out) EXPECT_EQ(address.rfind("user", 0), 0u) << address;
}

TEST(RunWithProgress, SmallRunsAreSorted) {
  Generator g = Generator::create(load_data("names-en.txt"), load_data("domains.txt"));
  std::vector<std::uint64_t> positions;
  const Strings out =
      to_strings(run_with_progress(g, 49999, [&](std::uint64_t p) { positions.push_back(p); }));
  ASSERT_EQ(out.size(), 49999u);
  EXPECT_TRUE(all_distinct(out));
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.back(), 49999u);
}

TEST(RunWithProgress, LargeRunsKeepChunkOrderWithoutRepeats) {
  // Few names: repeats are certain, so the top-up must run and stand at the end.
  Generator g =
      Generator::create({"Anna Berg", "Carl Dahl", "Dora Eck", "Emil Falk"}, {"x.org", "y.org"});
  std::vector<std::uint64_t> positions;
  AddressList list = run_with_progress(g, 60000, [&](std::uint64_t p) { positions.push_back(p); });
  const Strings out = to_strings(list);
  ASSERT_EQ(out.size(), 60000u);
  EXPECT_TRUE(all_distinct(out));
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.back(), 60000u);
  // The chunk part is in the order made (arena, then offset), not sorted; what the top-up's
  // rounds and attempts made comes after it.
  ASSERT_GT(g.issued(), 0u);
  const auto chunk_part = static_cast<std::ptrdiff_t>(list.indexed_prefix());
  ASSERT_LT(list.indexed_prefix(), out.size() - g.issued() + 1);
  EXPECT_FALSE(std::is_sorted(out.begin(), out.begin() + chunk_part));
  EXPECT_TRUE(
      std::is_sorted(list.refs().begin(), list.refs().begin() + chunk_part,
                     [](const AddressRef& a, const AddressRef& b) { return a.packed < b.packed; }));
}

TEST(RunWithProgress, ZeroAndOne) {
  Generator g = Generator::create({"Anna Berg"}, {"x.org"});
  std::vector<std::uint64_t> positions;
  auto sink = [&](std::uint64_t p) { positions.push_back(p); };
  EXPECT_EQ(run_with_progress(g, 0, sink).size(), 0u);
  EXPECT_EQ(run_with_progress(g, 1, sink).size(), 1u);
  EXPECT_EQ(positions, (std::vector<std::uint64_t>{0, 1}));
}

TEST(RunWithProgress, PositionCountsKeptAddressesAndFollowsTheTopUp) {
  // Few names: most of the count comes from the top-up. The first position is what the chunks
  // kept once repeats were removed; then it moves by at most a step, and the count comes only
  // with the last address.
  for (const std::uint64_t count : {std::uint64_t{20000}, std::uint64_t{70000}}) {
    Generator g = Generator::create({"Anna Berg", "Carl Dahl"}, {"x.org"});
    std::vector<std::uint64_t> positions;
    const AddressList list =
        run_with_progress(g, count, [&](std::uint64_t p) { positions.push_back(p); });
    ASSERT_EQ(list.size(), count);
    ASSERT_GE(positions.size(), 3u);
    EXPECT_EQ(positions.front(), list.indexed_prefix());
    EXPECT_LT(positions.front(), 7000u);
    // The top-up's rounds (a shortfall of 50,000 or more) move it by what a round kept, at
    // most what it asked; the attempts, one issued count each, by at most a block of theirs.
    for (std::size_t i = 1; i < positions.size(); ++i) {
      EXPECT_GT(positions[i], positions[i - 1]);
      const std::uint64_t step = positions[i] > count - g.issued() ? ATTEMPT_BLOCK : 50000;
      EXPECT_LE(positions[i] - positions[i - 1], step);
    }
    EXPECT_EQ(positions.back(), count);
  }
}

TEST(TopUp, BlocksOfNumberedFormsKeepEveryPromiseOnAnyThreadCount) {
  // Shortfalls (of over ROUND_MINIMUM) that the attempt loop makes in blocks on all cores: past
  // the lists' space, with
  // names that end in digits (numbered forms can then meet listed ones), an excluded set, a
  // narrow length range, accents that count as the same, and names carried. Each run gives the
  // count, no address twice (ignoring case, and accents where they count), lengths in range
  // but for numbered forms, and the same addresses at one thread and at several.
  struct Case {
    const char* label;
    Strings names;
    Strings domains;
    std::uint64_t count;
    std::uint64_t min_length = 5;
    std::uint64_t max_length = 30;
    DistinctRule distinct = DistinctRule::Case;
    bool display_names = false;
    std::vector<std::string> excluded;
  };
  const Case cases[] = {
      {"past the lists", {"Anna Berg", "Carl Dahl", "Dora Lind"}, {"x.org", "y.org"}, 150000, 5,
       30, DistinctRule::Case, false, {}},
      {"names ending in digits", {"Anna1 Berg2", "Ann Berg", "Anna12 Berg"}, {"x.org"}, 120000, 5,
       30, DistinctRule::Case, false, {}},
      {"excluded", {"Anna Berg", "Carl Dahl"}, {"x.org"}, 120000, 5, 30, DistinctRule::Case,
       false, {"user20@x.org", "anna.berg@x.org", "annaberg1000@x.org", "aberg10@x.org"}},
      {"a narrow range", {"Anna Berg", "Carl Dahl", "Dora Lind"}, {"x.org"}, 120000, 9, 10,
       DistinctRule::Case, false, {}},
      {"accents", {"Zoë Brontë", "Zoe Bronte", "ZOË Ångström"}, {"x.org"}, 120000, 5, 30,
       DistinctRule::Accents, false, {}},
      {"names carried", {"Anna Berg", "Carl Dahl"}, {"x.org"}, 120000, 5, 30, DistinctRule::Case,
       true, {}},
  };
  // Only a numbered form, which ends in its number, may be outside the range.
  const std::regex numbered(".*[0-9]@.*");
  const std::size_t pool = pool_threads();
  for (const Case& c : cases) {
    Strings reference;
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
      set_pool_threads(threads);
      Generator g = Generator::create(c.names, c.domains, 5, NameScript::Unicode, c.display_names);
      g.with_length_range(c.min_length, c.max_length).with_distinct(c.distinct);
      if (!c.excluded.empty()) {
        auto excluded = std::make_shared<ExcludedSet>();
        for (const std::string& line : c.excluded) excluded->add_line(line);
        excluded->finish();
        g.with_excluded(excluded);
      }
      const AddressList list = run_to_count(g, c.count);
      const Strings out = to_strings(list);
      ASSERT_EQ(out.size(), c.count) << c.label;
      EXPECT_GT(g.numbered_count(), c.count / 2) << c.label << ": the blocks were not reached";
      std::set<std::string> seen;
      for (const std::string& address : out) {
        std::string key = address;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        if (c.distinct == DistinctRule::Accents) key = accent_key(key);
        EXPECT_TRUE(seen.insert(key).second) << c.label << ": " << address << " twice";
        for (const std::string& excluded : c.excluded) {
          EXPECT_NE(address, excluded) << c.label;
        }
        const std::size_t user = user_of(address).size();
        if (user < c.min_length || user > c.max_length) {
          EXPECT_TRUE(std::regex_match(address, numbered)) << c.label << ": " << address;
        }
      }
      if (reference.empty()) {
        reference = out;
      } else {
        EXPECT_TRUE(out == reference) << c.label << ": the thread count changed the addresses";
      }
    }
  }
  set_pool_threads(pool);
}

TEST(TopUp, AStopComesBackAsAValue) {
  // Set before the run: the first pass says so, on each path.
  std::atomic<bool> stop{true};
  Generator g = Generator::create({"Anna Berg", "Carl Dahl"}, {"x.org"});
  g.with_stop(&stop);
  FirstPass first;
  EXPECT_EQ(generate_first_pass(g, 70000, first).error(), STOPPED);
  EXPECT_EQ(generate_first_pass_in_chunk_order(g, 70000, first).error(), STOPPED);
  EXPECT_EQ(generate_parallel_with_progress(g, 20000, [](std::uint64_t) {}).error(), STOPPED);
  // Set while the top-up runs, in its rounds and in its attempts: it ends there, short.
  for (const std::uint64_t count : {std::uint64_t{70000}, std::uint64_t{20000}}) {
    stop = false;
    MadeList made = generate_first_pass(g, count, first);
    ASSERT_TRUE(made.ok());
    AddressList& list = made.value();
    TopUp top_up(g, list, count, first, [&](std::uint64_t) { stop = true; });
    EXPECT_EQ(top_up.run(), STOPPED) << count;
    EXPECT_FALSE(top_up.step());
    EXPECT_LT(list.size(), count);
  }
}

}  // namespace
}  // namespace corvane
