#include "generator/generation/first_pass.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "generator/addresses/excluded_set.hpp"
#include "generator/generation/run_to_count.hpp"
#include "generator/generation/test_lists.hpp"

namespace corvane {
namespace {

using namespace test_lists;

TEST(FirstPass, ExactCountSortedAndDistinct) {
  Generator g = Generator::create(load_data("names-en.txt"), load_data("domains.txt"));
  for (std::uint64_t count : {0u, 1u, 999u, 1000u, 1001u, 2500u, 10001u}) {
    const std::uint64_t issued_before = g.issued();
    const Strings out = to_strings(run_to_count(g, count));
    ASSERT_EQ(out.size(), count);
    EXPECT_TRUE(all_distinct(out)) << count;
    // Everything but the top-up at the end is in byte order.
    const auto topped_up = static_cast<std::ptrdiff_t>(g.issued() - issued_before);
    EXPECT_LT(topped_up, static_cast<std::ptrdiff_t>(count / 10 + 1));
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end() - topped_up)) << count;
  }
}

TEST(FirstPass, PastTheLeaningPointTheFirstPassWalksThePatterns) {
  // Two million from names-en at one domain: drawn by the table's weights, its patterns of
  // two names (690,000 addresses each) would fill and a quarter of the draws be repeats. The
  // first pass walks each pattern's addresses instead and keeps nearly every one; whatever
  // the attempt loop then makes is no repeat of them. Carried names change no address, and
  // each address shows the names it was made from.
  const Strings names = load_data("names-en.txt");
  constexpr std::uint64_t COUNT = 2000000;
  Strings reference;
  for (const bool display_names : {false, true}) {
    Generator g = Generator::create(names, {"x.org"}, 5, NameScript::Unicode, display_names);
    const AddressList list = run_to_count(g, COUNT);
    const Strings out = to_strings(list);
    ASSERT_EQ(out.size(), COUNT);
    EXPECT_GT(list.indexed_prefix(), COUNT * 99 / 100);
    EXPECT_TRUE(all_distinct(out));
    EXPECT_TRUE(std::is_sorted(out.begin(), out.begin() + list.indexed_prefix()));
    if (display_names) {
      for (std::size_t i = 0; i < list.size(); i += 97) {
        ASSERT_TRUE(shows_its_names(g, list, i)) << out[i];
      }
      EXPECT_TRUE(out == reference) << "carrying the names changed the addresses";
    } else {
      reference = out;
    }
  }
  // The progress path walks too, and keeps its order: the patterns come mixed from the start.
  {
    Generator g = Generator::create(names, {"x.org"}, 5);
    const AddressList list = run_to_count(g, COUNT, PassOrder::Chunks);
    EXPECT_GT(list.size(), COUNT * 99 / 100);
    const Strings out = to_strings(list);
    EXPECT_TRUE(all_distinct(out));
    std::size_t dots = 0;
    std::size_t underscores = 0;
    std::size_t numbered = 0;
    for (std::size_t i = 0; i < 10000; ++i) {
      const std::string user = user_of(out[i]);
      dots += user.find('.') != std::string::npos;
      underscores += user.find('_') != std::string::npos;
      numbered += std::isdigit(static_cast<unsigned char>(user.back())) != 0;
    }
    EXPECT_GT(dots, 1000u);
    EXPECT_GT(underscores, 300u);
    EXPECT_GT(numbered, 1000u);
  }
  // Lists that form fewer addresses than asked for: the walks make every one of them, and the
  // attempt loop the rest.
  Generator small = Generator::create({"Anna Berg", "Carl Berg", "Dora Lund"}, {"x.org"}, 6);
  const Strings few = to_strings(run_to_count(small, 60000));
  ASSERT_EQ(few.size(), 60000u);
  EXPECT_TRUE(all_distinct(few));
  EXPECT_TRUE(std::find(few.begin(), few.end(), "carl.berg@x.org") != few.end());
}

// With the letter models, carrying the names changes no address, on every path: the sorted
// chunks, the top-up's parallel rounds and its attempt loop, and the progress path; and every
// address shows the names it was made from, those the chunks made included.
TEST(FirstPass, LetterMadeNamesAreCarriedWithoutChangingAnAddress) {
  struct Case {
    const char* label;
    Strings names;
    Strings domains;
    std::uint64_t count;
    bool progress;
  };
  Strings few = load_data("names-en.txt");
  few.resize(8);
  const Case cases[] = {
      {"names-en", load_data("names-en.txt"), load_data("domains.txt"), 30000, false},
      // Forty names at one domain make many repeats: the top-up makes a large share.
      {"a large shortfall", few, {"x.org"}, 300000, false},
      {"the progress path", few, {"x.org"}, 100000, true},
  };
  for (const Case& c : cases) {
    Strings reference;
    for (const bool display_names : {false, true}) {
      Generator g = Generator::create(c.names, c.domains, 11, NameScript::Unicode, display_names,
                                      NameModel::Letters);
      g.with_source_mix(SourceMix{20, 20, 60});
      const AddressList list =
          c.progress ? run_with_progress(g, c.count, [](auto) {}) : run_to_count(g, c.count);
      const Strings out = to_strings(list);
      ASSERT_EQ(out.size(), c.count) << c.label;
      ASSERT_TRUE(all_distinct(out)) << c.label;
      if (!display_names) {
        reference = out;
        continue;
      }
      EXPECT_TRUE(out == reference) << c.label << ": carrying the names changed the addresses";
      const NameDisplays displays = g.displays();
      // Made names shown from beside the address: in the sorted part, and past it.
      std::size_t made[2] = {0, 0};
      for (std::size_t i = 0; i < list.size(); ++i) {
        const AddressList::CarriedNames carried = list.carried_names(list.refs()[i]);
        const bool first_made = carried.ids.first == NameIds::MADE;
        const bool last_made = carried.ids.last == NameIds::MADE;
        if (first_made || last_made) ++made[i < list.indexed_prefix() ? 0 : 1];
        std::string first(first_made ? carried.first_made
                                     : displays.display(true, carried.ids.first));
        std::string last(last_made ? carried.last_made : displays.display(false, carried.ids.last));
        const std::string user = user_of(out[i]);
        if (first.empty() && last.empty() && user.starts_with("user")) continue;
        ASSERT_FALSE(first.empty() || last.empty()) << c.label << ": " << out[i];
        // Shown capitalised, as the list's names are.
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(first[0]))) << first;
        for (std::string* name : {&first, &last}) {
          std::transform(name->begin(), name->end(), name->begin(),
                         [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        }
        ASSERT_TRUE(user.starts_with(first) || user.starts_with(first.substr(0, 1) + last))
            << c.label << ": " << out[i] << " from " << first << " " << last;
      }
      EXPECT_GT(made[0], 0u) << c.label;
      // The top-up's parallel rounds (what was appended besides the attempt loop's) carry
      // made names as the first pass does; the attempt loop numbers its own.
      if (list.size() - list.indexed_prefix() > g.issued()) {
        EXPECT_GT(made[1], 0u) << c.label;
      }
    }
  }
}

// Names of every script with, for each, its twin by accents: the name with its marks taken off
// (as the accent key does it), so that about half of what the chunks make has a twin.
Strings names_with_accent_twins(std::size_t n) {
  Strings names = load_data("names-intl.txt");
  names.resize(n);
  for (std::size_t i = 0; i < n; ++i) names.push_back(accent_key(names[i]));
  return names;
}

TEST(FirstPass, ByAccentsNoTwoAddressesShareAKeyOnEveryPath) {
  // The sorted first pass, the top-up's parallel rounds and its attempt loop, and the variant
  // with progress (chunk order), with an excluded set that holds addresses by their keys.
  const Strings names = names_with_accent_twins(200);
  const Strings domains = {"x.org", "m\u00FCnchen.de", "munchen.de"};
  auto excluded = std::make_shared<ExcludedSet>(DistinctRule::Accents);
  for (std::size_t i = 0; i < names.size(); i += 5) {
    // Excluded in their accented form; the twin made of the bare form must go too.
    const std::string first = names[i].substr(0, names[i].find(' '));
    ASSERT_TRUE(excluded->add_line(first + "@munchen.de"));
  }
  excluded->finish();
  auto check = [&](const Strings& out, std::uint64_t count) {
    ASSERT_EQ(out.size(), count);
    std::set<std::string> keys;
    for (const std::string& address : out) {
      ASSERT_TRUE(keys.insert(accent_key(address)).second) << "twin: " << address;
      ASSERT_FALSE(excluded->contains(address)) << address;
    }
  };
  constexpr std::uint64_t COUNT = 600000;
  Strings reference;
  for (int run = 0; run < 2; ++run) {
    Generator g = Generator::create(names, domains, 5);
    g.with_excluded(excluded).with_distinct(DistinctRule::Accents);
    const AddressList list = run_to_count(g, COUNT);
    const Strings out = to_strings(list);
    check(out, COUNT);
    // Rounds and attempts both had their share.
    EXPECT_GT(COUNT - list.indexed_prefix(), 50000u);
    EXPECT_GT(g.issued(), 0u);
    if (run == 0) {
      reference = out;
    } else {
      EXPECT_TRUE(out == reference) << "the same seed gave other addresses";
    }
  }
  Generator g = Generator::create(names, domains, 6);
  g.with_excluded(excluded).with_distinct(DistinctRule::Accents);
  check(to_strings(run_with_progress(g, 100000, [](std::uint64_t) {})), 100000);
  // By case alone the same names make twins: the check can see them.
  Generator by_case = Generator::create(names, domains, 5);
  const Strings out = to_strings(run_to_count(by_case, 100000));
  std::set<std::string> keys;
  for (const std::string& address : out) keys.insert(accent_key(address));
  EXPECT_LT(keys.size(), out.size());
}

}  // namespace
}  // namespace corvane
