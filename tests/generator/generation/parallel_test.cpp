#include "generator/generation/parallel.hpp"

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

namespace corvane {
namespace {

using Strings = std::vector<std::string>;

Strings to_strings(const AddressList& list) {
  Strings out;
  for (std::size_t i = 0; i < list.size(); ++i) out.emplace_back(list[i]);
  return out;
}

std::string user_of(std::string_view address) {
  return std::string(address.substr(0, address.rfind('@')));
}

bool all_distinct(const Strings& addresses) {
  return std::set<std::string>(addresses.begin(), addresses.end()).size() == addresses.size();
}

Strings load_data(const std::string& name) {
  std::ifstream in(std::string(CORVANE_DATA_DIR) + "/" + name);
  Strings lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether address i begins with the first name it carries, or that name's initial and the
// last name it carries (names-en's names are ASCII).
testing::AssertionResult shows_its_names(const Generator& g, const AddressList& list,
                                         std::size_t i) {
  const NameIds ids = list.names(list.refs()[i]);
  std::string first(g.displays().display(true, ids.first));
  std::string last(g.displays().display(false, ids.last));
  for (std::string* s : {&first, &last}) {
    std::transform(s->begin(), s->end(), s->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  const std::string user = user_of(list[i]);
  if (user.starts_with(first) || user.starts_with(first.substr(0, 1) + last)) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "made from " << first << " " << last;
}

TEST(ChunkPlan, Examples) {
  struct Case {
    std::uint64_t count, threads, chunk_size, chunk_count, last_size;
  };
  const Case cases[] = {
      {2500, 8, 1000, 3, 500}, {10000, 8, 1250, 8, 1250}, {10001, 8, 1250, 9, 1},
      {0, 8, 1000, 0, 0},      {999, 2, 1000, 1, 999},    {10000000, 2, 5000000, 2, 5000000},
      {1, 1, 1000, 1, 1},
  };
  for (const auto& c : cases) {
    const ChunkPlan plan = ChunkPlan::make(c.count, c.threads);
    EXPECT_EQ(plan.chunk_size, c.chunk_size) << c.count;
    EXPECT_EQ(plan.chunk_count, c.chunk_count) << c.count;
    if (c.chunk_count > 0) {
      EXPECT_EQ(plan.size(plan.chunk_count - 1), c.last_size) << c.count;
    }
  }
}

TEST(GenerateParallel, ExactCountSortedAndDistinct) {
  Generator g = Generator::create(load_data("names-en.txt"), load_data("domains.txt"));
  for (std::uint64_t count : {0u, 1u, 999u, 1000u, 1001u, 2500u, 10001u}) {
    const std::uint64_t issued_before = g.issued();
    const Strings out = to_strings(generate_parallel(g, count));
    ASSERT_EQ(out.size(), count);
    EXPECT_TRUE(all_distinct(out)) << count;
    // Everything but the top-up at the end is in byte order.
    const auto topped_up = static_cast<std::ptrdiff_t>(g.issued() - issued_before);
    EXPECT_LT(topped_up, static_cast<std::ptrdiff_t>(count / 10 + 1));
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end() - topped_up)) << count;
  }
}

TEST(GenerateParallel, NoRepeatsWhenTheNamesRunOut) {
  // Three first names, one last name and one domain form far fewer than 5000 addresses.
  Generator g = Generator::create({"Anna Berg", "Carl Berg", "Dora Berg"}, {"x.org"});
  const Strings out = to_strings(generate_parallel(g, 5000));
  ASSERT_EQ(out.size(), 5000u);
  EXPECT_TRUE(all_distinct(out));
}

TEST(GenerateParallel, LargeShortfallIsMadeInParallelRoundsWithoutRepeats) {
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
    const AddressList list = generate_parallel(g, COUNT);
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

TEST(GenerateParallel, PastTheLeaningPointTheFirstPassWalksThePatterns) {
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
    const AddressList list = generate_parallel(g, COUNT);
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
    const AddressList list = generate_in_chunk_order(g, COUNT);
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
  const Strings few = to_strings(generate_parallel(small, 60000));
  ASSERT_EQ(few.size(), 60000u);
  EXPECT_TRUE(all_distinct(few));
  EXPECT_TRUE(std::find(few.begin(), few.end(), "carl.berg@x.org") != few.end());
}

// Rooms by pattern at `domains` domains: names-en's (690,000 user parts with each pattern of
// two names and with a first name and a number, 24 million with an initial, a last name and a
// number), lists without end, and names-en's where no initial's pattern fits the length range.
struct Rooms {
  AddressEstimate names_en;
  AddressEstimate endless;
  AddressEstimate no_initials;
};

Rooms rooms_at(std::uint64_t domains) {
  Rooms rooms;
  rooms.names_en.pattern_user_parts = {690000, 690000, 24000000, 690000, 690000};
  rooms.names_en.domains = domains;
  rooms.endless = rooms.names_en;
  rooms.endless.pattern_user_parts = {1ULL << 60, 1ULL << 60, 1ULL << 60, 1ULL << 60, 1ULL << 60};
  rooms.no_initials = rooms.names_en;
  rooms.no_initials.pattern_user_parts[2] = 0;
  return rooms;
}

TEST(TopUpRounds, LeanTowardsThePatternsWithRoomLeft) {
  const auto [names_en, endless, no_initials] = rooms_at(4);
  auto drawn_by_table = [](double count) {
    std::array<double, std::size(PATTERNS)> drawn{};
    for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
      drawn[p] = count * PATTERNS[p].weight / PATTERN_WEIGHTS;
    }
    return drawn;
  };
  struct Case {
    const char* what;
    AddressEstimate room;
    double drawn;
    bool as_table;
    double initial_share_above;  // when not the table's (-1: none asked)
  };
  const Case cases[] = {
      // Far from the end: the table itself, so that such runs draw as they always have.
      {"few drawn", names_en, 10000, true, 0},
      {"endless lists", endless, 1e9, true, 0},
      // The two-name patterns are nearly all taken: the initial's pattern takes most draws.
      {"dense", names_en, 30e6, false, 0.6},
      // A pattern that cannot fit the length range is never drawn.
      {"no room", no_initials, 1e5, false, -1},
  };
  for (const Case& c : cases) {
    const PatternWeights w = leaning_weights(c.room, drawn_by_table(c.drawn));
    std::uint32_t sum = 0;
    for (const std::uint32_t x : w.weight) sum += x;
    EXPECT_EQ(sum, w.total) << c.what;
    const PatternWeights table = PatternWeights::table();
    EXPECT_EQ(w.weight == table.weight && w.total == table.total, c.as_table) << c.what;
    if (c.as_table) continue;
    const double initial = static_cast<double>(w.weight[2]) / w.total;
    if (c.initial_share_above >= 0) {
      EXPECT_GT(initial, c.initial_share_above) << c.what;
    }
    if (c.room.pattern_user_parts[2] == 0) {
      EXPECT_EQ(w.weight[2], 0u) << c.what;
    }
    for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
      if (c.room.pattern_user_parts[p] != 0) {
        EXPECT_GT(w.weight[p], 0u) << c.what << " " << p;
      }
    }
  }
}

TEST(TopUpRounds, FirstPassLeansOnlyWhereTheTableWouldFillPatterns) {
  // At 40 domains: 27.6 million addresses with each pattern of two names and with a first name
  // and a number, 960 million with an initial, a last name and a number.
  const auto [names_en, endless, no_initials] = rooms_at(40);
  struct Case {
    const char* what;
    AddressEstimate room;
    std::uint64_t count;
    bool as_table;
  };
  const Case cases[] = {
      {"10M", names_en, 10000000, true},
      {"30M", names_en, 30000000, true},
      {"endless lists", endless, 1000000000, true},
      {"100M", names_en, 100000000, false},
      {"a billion", names_en, 1000000000, false},
      {"no room for the initial's pattern", no_initials, 100000000, false},
  };
  const PatternWeights table = PatternWeights::table();
  for (const Case& c : cases) {
    const PatternWeights w = first_pass_weights(c.room, c.count);
    std::uint32_t sum = 0;
    for (const std::uint32_t x : w.weight) sum += x;
    EXPECT_EQ(sum, w.total) << c.what;
    EXPECT_EQ(w.weight == table.weight && w.total == table.total, c.as_table) << c.what;
    if (c.as_table) continue;
    auto share = [&](std::size_t p) { return static_cast<double>(w.weight[p]) / w.total; };
    auto table_share = [](std::size_t p) {
      return static_cast<double>(PATTERNS[p].weight) / PATTERN_WEIGHTS;
    };
    if (c.room.pattern_user_parts[2] == 0) {
      // A pattern that cannot fit the length range is never drawn.
      EXPECT_EQ(w.weight[2], 0u) << c.what;
    } else {
      // The most drawn pattern of two names fills first and gives up draws; the initial's
      // pattern, with forty times the room, takes them.
      EXPECT_LT(share(0), table_share(0)) << c.what;
      EXPECT_GT(share(2), table_share(2)) << c.what;
    }
    // Every pattern with room is still drawn: the even spread is only a model.
    for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
      if (c.room.pattern_user_parts[p] != 0) {
        EXPECT_GT(w.weight[p], 0u) << c.what << " " << p;
      }
    }
  }
}

// With the letter models, carrying the names changes no address, on every path: the sorted
// chunks, the top-up's parallel rounds and its attempt loop, and the progress path; and every
// address shows the names it was made from, those the chunks made included.
TEST(GenerateParallel, LetterMadeNamesAreCarriedWithoutChangingAnAddress) {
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
      const AddressList list = c.progress ? generate_parallel_with_progress(g, c.count, [](auto) {})
                                          : generate_parallel(g, c.count);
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

TEST(GenerateParallel, ByAccentsNoTwoAddressesShareAKeyOnEveryPath) {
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
    const AddressList list = generate_parallel(g, COUNT);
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
  check(to_strings(generate_parallel_with_progress(g, 100000, [](std::uint64_t) {})), 100000);
  // By case alone the same names make twins: the check can see them.
  Generator by_case = Generator::create(names, domains, 5);
  const Strings out = to_strings(generate_parallel(by_case, 100000));
  std::set<std::string> keys;
  for (const std::string& address : out) keys.insert(accent_key(address));
  EXPECT_LT(keys.size(), out.size());
}

TEST(GenerateParallel, LengthRangeHoldsExceptNumberedFallbacks) {
  Generator g = Generator::create(load_data("names-en.txt"), {"x.org"});
  g.with_length_range(12, 14);
  const Strings out = to_strings(generate_parallel(g, 20000));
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

TEST(GenerateParallel, EmptyDomainsAndEmptyRange) {
  Generator g = Generator::create({"Anna Berg"}, {});
  for (const auto& address : to_strings(generate_parallel(g, 3000))) {
    EXPECT_EQ(address.substr(address.rfind('@')), "@example.com");
  }
  g.with_length_range(9, 3);
  const Strings out = to_strings(generate_parallel(g, 50));
  ASSERT_EQ(out.size(), 50u);
  for (const auto& address : out) EXPECT_EQ(address.rfind("user", 0), 0u) << address;
}

// Chunk-worker statistics without removing repeats.
Strings run_one_chunk(const ChunkView& view, Rng& rng) {
  AddressList list(1, static_cast<std::size_t>(view.plan.count));
  const std::size_t kept = generate_chunk(view, 0, list, rng);
  list.refs().resize(kept);
  return to_strings(list);
}

TEST(GenerateChunk, PatternTableAndNumberRanges) {
  Generator g = Generator::create({"Qaaa Wbbbb"}, {"x.org"});
  ChunkView view = ChunkView::of(g, ChunkPlan::make(40000, 1));
  view.min_length = 0;
  Rng rng({1, 2, 3, 4});
  const Strings out = run_one_chunk(view, rng);
  ASSERT_EQ(out.size(), 40000u);
  std::map<std::string, int> counts;
  const std::regex initial("qwbbbb([0-9]+)"), number("qaaa([0-9]+)");
  for (const auto& address : out) {
    const std::string user = user_of(address);
    std::smatch m;
    if (user == "qaaa.wbbbb") {
      ++counts["dot"];
    } else if (user == "qaaawbbbb") {
      ++counts["plain"];
    } else if (user == "qaaa_wbbbb") {
      ++counts["underscore"];
    } else if (std::regex_match(user, m, initial)) {
      ++counts["initial"];
      const int n = std::stoi(m[1]);
      EXPECT_TRUE(n >= 10 && n <= 98) << user;
    } else if (std::regex_match(user, m, number)) {
      ++counts["number"];
      const int n = std::stoi(m[1]);
      EXPECT_TRUE(n >= 10 && n <= 998) << user;
    } else {
      ADD_FAILURE() << address;
    }
  }
  const double total = 40000;
  EXPECT_NEAR(counts["dot"] / total, 0.35, 0.02);
  EXPECT_NEAR(counts["plain"] / total, 0.25, 0.02);
  EXPECT_NEAR(counts["initial"] / total, 0.20, 0.02);
  EXPECT_NEAR(counts["underscore"] / total, 0.10, 0.02);
  EXPECT_NEAR(counts["number"] / total, 0.10, 0.02);
}

TEST(GenerateChunk, EveryNameAndDomainLengthIsCopiedWhole) {
  // Lengths around the fixed-width copies (32 bytes) and the staged address (256 bytes), and
  // the 16 bytes kept in the keys; names that change length when lower-cased.
  struct Case {
    std::string first, last, domain;
  };
  const std::string a31(31, 'a'), b32(32, 'b'), c33(33, 'c'), d300(300, 'd');
  const Case cases[] = {
      {"Q", "W", "x.io"},
      {a31, b32, "example.org"},
      {c33, "Lee", std::string(40, 'e') + ".org"},
      {"İlker", "ẞtraße", "x.org"},
      {d300, c33, std::string(300, 'f') + ".com"},
      {"Al", "Bo", std::string(33, 'g')},
  };
  for (const auto& c : cases) {
    Generator g = Generator::create({c.first + " " + c.last}, {c.domain});
    ChunkView view = ChunkView::of(g, ChunkPlan::make(400, 1));
    view.min_length = 0;
    view.max_length = 100000;
    Rng rng({3, 1, 4, 1});
    const Strings out = run_one_chunk(view, rng);
    ASSERT_EQ(out.size(), 400u);
    const std::string f(g.settings().first_names->lower(0));
    const std::string l(g.settings().last_names->lower(0));
    const std::string initial(g.settings().first_names->initial(0));
    const std::regex numbered("(" + initial + l + "|" + f + ")[0-9]{2,3}");
    for (const auto& address : out) {
      ASSERT_EQ(address.substr(address.rfind('@') + 1), c.domain);
      const std::string user = user_of(address);
      const bool plain = user == f + "." + l || user == f + l || user == f + "_" + l;
      EXPECT_TRUE(plain || std::regex_match(user, numbered)) << user.size() << " " << user;
    }
  }
}

TEST(GenerateChunk, NameRules) {
  // The cache holds only "Ann" (see the generator tests); "bob." names come from the word list.
  struct Case {
    bool fast;
    bool markov_off;
    std::uint8_t wordlist, cache;
    double bob_share;
  };
  const Case cases[] = {
      {true, false, 0, 0, 0.25},   {false, true, 100, 0, 0.2}, {false, false, 100, 0, 0.5},
      {false, false, 0, 100, 0.0}, {false, false, 0, 0, 0.5},
  };
  Generator g = Generator::create({"Bob. Lee", "Ann Lee"}, {"x.org"});
  ASSERT_FALSE(g.settings().first_cache->empty());
  Rng rng({5, 6, 7, 8});
  for (const auto& c : cases) {
    ChunkView view = ChunkView::of(g, ChunkPlan::make(20000, 1));
    view.fast_mode = c.fast;
    view.markov_off = c.markov_off;
    view.mix.wordlist_percent = c.wordlist;
    view.mix.cache_percent = c.cache;
    view.min_length = 0;
    int bob = 0;
    const Strings out = run_one_chunk(view, rng);
    for (const auto& address : out) bob += address[0] == 'b' ? 1 : 0;
    EXPECT_NEAR(bob / double(out.size()), c.bob_share, 0.03) << c.fast << c.markov_off;
  }
}

TEST(GenerateChunk, EmptyCachesServeTheWordList) {
  Generator g = Generator::create({"Anna Berg", "Carl Dahl"}, {"x.org"});
  ASSERT_TRUE(g.settings().first_cache->empty());
  for (bool markov_off : {false, true}) {
    ChunkView view = ChunkView::of(g, ChunkPlan::make(2000, 1));
    view.fast_mode = true;
    view.markov_off = markov_off;
    Rng rng({9, 9, 9, 9});
    const Strings out = run_one_chunk(view, rng);
    EXPECT_EQ(out.size(), 2000u);
    for (const auto& address : out) EXPECT_TRUE(address[0] == 'a' || address[0] == 'c');
  }
}

TEST(GenerateParallelWithProgress, SmallRunsAreSorted) {
  Generator g = Generator::create(load_data("names-en.txt"), load_data("domains.txt"));
  std::vector<std::uint64_t> positions;
  const Strings out = to_strings(
      generate_parallel_with_progress(g, 49999, [&](std::uint64_t p) { positions.push_back(p); }));
  ASSERT_EQ(out.size(), 49999u);
  EXPECT_TRUE(all_distinct(out));
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.back(), 49999u);
}

TEST(GenerateParallelWithProgress, LargeRunsKeepChunkOrderWithoutRepeats) {
  // Few names: repeats are certain, so the top-up must run and stand at the end.
  Generator g =
      Generator::create({"Anna Berg", "Carl Dahl", "Dora Eck", "Emil Falk"}, {"x.org", "y.org"});
  std::vector<std::uint64_t> positions;
  AddressList list =
      generate_parallel_with_progress(g, 60000, [&](std::uint64_t p) { positions.push_back(p); });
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

TEST(GenerateParallelWithProgress, ZeroAndOne) {
  Generator g = Generator::create({"Anna Berg"}, {"x.org"});
  std::vector<std::uint64_t> positions;
  auto sink = [&](std::uint64_t p) { positions.push_back(p); };
  EXPECT_EQ(generate_parallel_with_progress(g, 0, sink).size(), 0u);
  EXPECT_EQ(generate_parallel_with_progress(g, 1, sink).size(), 1u);
  EXPECT_EQ(positions, (std::vector<std::uint64_t>{0, 1}));
}

TEST(GenerateParallelWithProgress, PositionCountsKeptAddressesAndFollowsTheTopUp) {
  // Few names: most of the count comes from the top-up. The first position is what the chunks
  // kept once repeats were removed; then it moves by at most a slice, and the count comes only
  // with the last address.
  for (const std::uint64_t count : {std::uint64_t{20000}, std::uint64_t{70000}}) {
    Generator g = Generator::create({"Anna Berg", "Carl Dahl"}, {"x.org"});
    std::vector<std::uint64_t> positions;
    const AddressList list =
        generate_parallel_with_progress(g, count, [&](std::uint64_t p) { positions.push_back(p); });
    ASSERT_EQ(list.size(), count);
    ASSERT_GE(positions.size(), 3u);
    EXPECT_EQ(positions.front(), list.indexed_prefix());
    EXPECT_LT(positions.front(), 7000u);
    // The top-up's rounds (a shortfall of 50,000 or more) move it by what a slice kept, at
    // most what it asked; the attempts, one issued count each, by at most a slice of theirs.
    for (std::size_t i = 1; i < positions.size(); ++i) {
      EXPECT_GT(positions[i], positions[i - 1]);
      const std::uint64_t step = positions[i] > count - g.issued() ? TOP_UP_SLICE : 50000;
      EXPECT_LE(positions[i] - positions[i - 1], step);
    }
    EXPECT_EQ(positions.back(), count);
  }
}

}  // namespace
}  // namespace corvane
