#include "generator/generation/generator.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

namespace corvane {
namespace {

using Strings = std::vector<std::string>;

std::string user_of(const std::string& address) { return address.substr(0, address.rfind('@')); }
std::string domain_of(const std::string& address) { return address.substr(address.rfind('@') + 1); }

TEST(SplitNames, FirstAndLastTokens) {
  struct Case {
    Strings names;
    Strings first;
    Strings last;
  };
  const Case cases[] = {
      {{"Mary Ann Smith", "Bob Doe"}, {"Mary", "Bob"}, {"Smith", "Doe"}},
      {{"\t Mary \t\tAnn  Smith"}, {"Mary"}, {"Smith"}},
      {{"Cher", "Anna Berg", "Cher"}, {"Cher", "Anna", "Cher"}, {"Berg"}},
      {{"Cher", "Madonna"}, {"Cher", "Madonna"}, {"Smith", "Doe", "Johnson"}},
      {{}, {"John", "Jane", "Bob"}, {"Smith", "Doe", "Johnson"}},
      {{"Ευδοκία\u00A0Λαουρδέκης"}, {"Ευδοκία"}, {"Λαουρδέκης"}},
  };
  for (const auto& c : cases) {
    const SplitNames split = split_names(c.names);
    EXPECT_EQ(split.first, c.first);
    EXPECT_EQ(split.last, c.last);
  }
}

TEST(Generator, BuiltInLists) {
  const Strings names = default_names();
  ASSERT_EQ(names.size(), 72u);
  EXPECT_EQ(names.front(), "James");
  EXPECT_EQ(names[21], "Nancy");
  EXPECT_EQ(names.back(), "Brenda");
  const Strings domains = default_domains();
  ASSERT_EQ(domains.size(), 10u);
  EXPECT_EQ(domains[4], "example.com");
  EXPECT_EQ(domains[5].substr(domains[5].size() - 4), ".org");
  for (const auto& d : domains) EXPECT_EQ(std::count(d.begin(), d.end(), '.'), 1) << d;
}

TEST(Generator, ConstructionDefaults) {
  Generator g = Generator::create(default_names(), default_domains());
  EXPECT_EQ(g.settings().first_names->size(), 72u);
  EXPECT_EQ(g.settings().last_names->texts(), (Strings{"Smith", "Doe", "Johnson"}));
  // Plain name lists form one sentence, so neither model yields a name.
  EXPECT_TRUE(g.settings().first_cache->empty());
  EXPECT_TRUE(g.settings().last_cache->empty());
  EXPECT_EQ(g.filter().bit_count(), 9585059u);
  EXPECT_EQ(g.filter().probe_count(), 7u);
  EXPECT_EQ(g.settings().min_length, 5u);
  EXPECT_EQ(g.settings().max_length, 30u);
  EXPECT_FALSE(g.settings().fast_mode);
  EXPECT_EQ(g.settings().mix, (SourceMix{40, 60, 0}));
  EXPECT_EQ(g.issued(), 0u);
  EXPECT_EQ(g.settings().first_names->lower(0), "james");
  EXPECT_EQ(g.settings().first_names->initial(0), "j");

  g.with_length_range(10, 5);
  EXPECT_EQ(g.settings().min_length, 10u);
  EXPECT_EQ(g.settings().max_length, 5u);
  ASSERT_FALSE(g.with_filter(1000, 0.01));
  EXPECT_EQ(g.filter().bit_count(), 9586u);
}

TEST(Generator, EmptyLengthRangeGivesNumberedUsers) {
  Generator g = Generator::create({"Anna Berg"}, {"a.org", "b.org"});
  g.with_length_range(10, 5);
  for (int i = 0; i < 5; ++i) {
    const std::string address = g.generate_email();
    EXPECT_EQ(user_of(address), "user" + std::to_string(i));
    EXPECT_TRUE(domain_of(address) == "a.org" || domain_of(address) == "b.org") << address;
  }
  EXPECT_EQ(g.issued(), 5u);
}

TEST(Generator, EmptyDomainsUseTheExampleDomain) {
  Generator g = Generator::create({"Anna Berg", "Carl Dahl"}, {});
  for (const auto& address : g.generate_batch(200)) EXPECT_EQ(domain_of(address), "example.com");
}

TEST(Generator, GenerateBatchOfZeroChangesNothing) {
  Generator g = Generator::create({"Anna Berg"}, {"a.org"});
  EXPECT_TRUE(g.generate_batch(0).empty());
  EXPECT_EQ(g.issued(), 0u);
}

// Four-letter first names and five-letter last names tell the patterns apart by shape.
Strings shaped_names(int count) {
  Strings names;
  for (int i = 0; i < count; ++i) {
    std::string first = "Qaaa", last = "Wbbbb";
    first[1] = static_cast<char>('a' + i % 26);
    first[2] = static_cast<char>('a' + (i / 26) % 26);
    last[2] = static_cast<char>('a' + i % 26);
    last[3] = static_cast<char>('a' + (i / 26) % 26);
    names.push_back(first + " " + last);
  }
  return names;
}

TEST(Generator, PatternsAndTheirShares) {
  Generator g = Generator::create(shaped_names(600), {"a.org"});
  g.with_source_mix({100, 0, 0});
  const std::regex dot("[a-z]{4}\\.[a-z]{5}"), plain("[a-z]{9}"), initial("[a-z]{6}([1-9][0-9]*)?"),
      underscore("[a-z]{4}_[a-z]{5}"), number("[a-z]{4}([1-9][0-9]*)");
  int counts[5] = {};
  const int total = 20000;
  for (const auto& address : g.generate_batch(total)) {
    const std::string user = user_of(address);
    std::smatch m;
    if (std::regex_match(user, dot)) {
      ++counts[0];
    } else if (std::regex_match(user, plain)) {
      ++counts[1];
    } else if (std::regex_match(user, m, initial)) {
      ++counts[2];
      if (m[1].matched) {
        EXPECT_LE(std::stoi(m[1]), 999) << user;
      }
    } else if (std::regex_match(user, underscore)) {
      ++counts[3];
    } else if (std::regex_match(user, m, number)) {
      ++counts[4];
      EXPECT_LE(std::stoi(m[1]), 999) << user;
    } else {
      ADD_FAILURE() << "no pattern matches " << address;
    }
  }
  const double expected[5] = {0.35, 0.25, 0.20, 0.10, 0.10};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(counts[i] / double(total), expected[i], 0.02) << i;
}

TEST(Generator, GivenUpFormsCarryTheIssuedCount) {
  // With user parts of exactly four bytes only albo, abo1..abo9 and al10..al99 fit: 100 in all.
  Generator g = Generator::create({"Al Bo"}, {"x.org"});
  g.with_length_range(4, 4);
  std::set<std::string> possible{"albo"};
  for (int n = 1; n <= 9; ++n) possible.insert("abo" + std::to_string(n));
  for (int n = 10; n <= 99; ++n) possible.insert("al" + std::to_string(n));
  const Strings batch = g.generate_batch(300);
  std::set<std::string> seen;
  int fallbacks = 0;
  for (std::size_t k = 0; k < batch.size(); ++k) {
    EXPECT_TRUE(seen.insert(batch[k]).second) << "repeated " << batch[k];
    EXPECT_EQ(domain_of(batch[k]), "x.org");
    const std::string user = user_of(batch[k]);
    if (possible.count(user) != 0) continue;
    ++fallbacks;
    const std::string issued = std::to_string(k);
    ASSERT_GT(user.size(), issued.size()) << user;
    const std::string stem = user.substr(0, user.size() - issued.size());
    EXPECT_EQ(user.substr(stem.size()), issued) << user;
    EXPECT_TRUE(stem == "user" || possible.count(stem) != 0) << user;
  }
  EXPECT_GE(fallbacks, 200);
  // The lists count as spent only after a run of fallbacks: the forms still free are found
  // first, though the last of them take many attempts.
  EXPECT_GE(300 - fallbacks, 75) << "free forms were given up";
}

TEST(Generator, NameSourcesFollowTheMix) {
  // "Bob." ends a sentence, so the model yields "Bob." (rejected) or "Ann": the cache holds only
  // Ann, and "bob." can only come from the word list.
  struct Case {
    bool fast;
    SourceMix mix;
    double bob_share;
  };
  const Case cases[] = {
      {true, {0, 0, 0}, 0.25},      // a fair coin, then half of the word list
      {false, {100, 0, 0}, 0.5},    // word list only
      {false, {0, 100, 0}, 0.0},    // cache only
      {false, {200, 200, 0}, 0.5},  // a share of 100 or more always passes
  };
  // Many domains keep repeats (and so the filter's rejections) too rare to skew the shares.
  std::vector<std::string> domains;
  for (int i = 0; i < 100; ++i) domains.push_back("d" + std::to_string(i) + ".org");
  // Seeded, so that the shares are the same sample every time: unseeded, about one run in
  // twenty drew a share more than 0.05 away (repeats the filter rejects are not rare enough).
  for (const auto& c : cases) {
    Generator g =
        Generator::create({"Bob. Lee", "Ann Lee"}, domains, std::optional<std::uint64_t>{7});
    ASSERT_FALSE(g.settings().first_cache->empty());
    g.with_fast_mode(c.fast).with_source_mix(c.mix).with_length_range(1, 100);
    int bob = 0;
    const int total = 4000;
    for (const auto& address : g.generate_batch(total)) bob += address[0] == 'b' ? 1 : 0;
    EXPECT_NEAR(bob / double(total), c.bob_share, 0.05) << c.fast << int(c.mix.wordlist_percent);
  }
}

TEST(Generator, NamesAreCleanedOnceAndThoseLeftEmptyDropped) {
  Generator g = Generator::create(
      {"Dr. John Watson", "Smith, John", "Hans-J. Ziegert", "Bob Smith.", "... ?!", "\u2764 Ann"},
      {"x.org"});
  EXPECT_EQ(g.settings().first_names->texts(), (Strings{"Dr", "Smith", "Hans-J", "Bob"}));
  EXPECT_EQ(g.settings().last_names->texts(),
            (Strings{"Watson", "John", "Ziegert", "Smith", "Ann"}));
  const DropReport& dropped = g.dropped_names();
  EXPECT_EQ(dropped.total, 12u);
  ASSERT_EQ(dropped.reasons.size(), 1u);
  EXPECT_EQ(dropped.reasons[0].why, "no letters or digits");
  EXPECT_EQ(dropped.reasons[0].count, 3u);
  EXPECT_EQ(dropped.reasons[0].first, "...");
  // With clean names a dot can only stand between two of them.
  g.with_length_range(1, 100);
  for (const auto& address : g.generate_batch(500)) {
    const std::string user = user_of(address);
    EXPECT_FALSE(user.front() == '.' || user.back() == '.' || user.find("..") != std::string::npos)
        << address;
  }
}

TEST(Generator, NamesThatCleanToNothingGiveTheBuiltInNames) {
  Generator g = Generator::create({"#. -", "?! '"}, {"x.org"});
  EXPECT_EQ(g.settings().first_names->texts(), (Strings{"John", "Jane", "Bob"}));
  EXPECT_EQ(g.settings().last_names->texts(), (Strings{"Smith", "Doe", "Johnson"}));
  EXPECT_EQ(g.dropped_names().dropped(), 4u);
}

TEST(Generator, AsciiNamesAreTransliterated) {
  Generator g = Generator::create({"Βλάχος Козлова", "Zoë Brontë", "Zoe Bronte", "\U0001F600 Lee"},
                                  {"x.org"}, thread_rng(), NameScript::Ascii);
  EXPECT_EQ(g.settings().first_names->texts(), (Strings{"Blachos", "Zoe", "Zoe"}));
  EXPECT_EQ(g.settings().last_names->texts(), (Strings{"Kozlova", "Bronte", "Bronte", "Lee"}));
  EXPECT_EQ(g.dropped_names().reasons.at(0).why, "no ASCII letters or digits");
  // Names that transliterate alike still make each address once.
  g.with_length_range(1, 100);
  std::set<std::string> seen;
  for (const auto& address : g.generate_batch(300)) {
    EXPECT_TRUE(seen.insert(address).second) << address;
    for (const char c : address) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << address;
  }
}

TEST(Generator, CachedAndFreshMarkovNamesAreCleanToo) {
  // A circled letter is alphabetic, so the model's single word passes the Markov name test,
  // but it is a symbol and never reaches an address.
  Generator g = Generator::create({"\u24B6nna"}, {"x.org"});
  ASSERT_FALSE(g.settings().first_cache->empty());
  for (const auto& name : g.settings().first_cache->texts()) EXPECT_EQ(name, "nna");
  for (const SourceMix mix : {SourceMix{0, 100, 0}, SourceMix{0, 0, 100}}) {
    g.with_source_mix(mix).with_length_range(1, 100);
    for (const auto& address : g.generate_batch(200)) {
      EXPECT_EQ(address.find("\u24B6"), std::string::npos) << address;
      EXPECT_EQ(address.rfind("n", 0), 0u) << address;
    }
  }
}

TEST(Generator, KeptAddressesAreNeverRepeated) {
  // Everything the names can form is already kept: every new address must be a fallback that
  // is not among them.
  Generator g = Generator::create({"Al Bo"}, {"x.org"});
  g.with_length_range(4, 4);
  AddressList list;
  for (const auto& a : g.generate_batch(100)) list.push_back(a);
  Generator fresh = Generator::create({"Al Bo"}, {"x.org"});
  fresh.with_length_range(4, 4);
  list.sort_by_address();
  const std::size_t kept = list.size();
  ASSERT_FALSE(fresh.generate_into(list, 150, kept));
  std::set<std::string> seen;
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_TRUE(seen.insert(std::string(list[i])).second) << "repeated " << list[i];
  }
}

TEST(Generator, TopUpAgainstAnIndexedListRepeatsNothing) {
  // Few names, so that many attempts hit kept addresses; attempts are drawn and looked up in
  // batches, across several calls, as a run's top-up does.
  std::vector<std::string> domains;
  for (int i = 0; i < 20; ++i) domains.push_back("d" + std::to_string(i) + ".org");
  Generator g = Generator::create({"Al Bo", "Cy Dee", "Ed Fay"}, domains);
  AddressList list;
  for (const auto& a : g.generate_batch(3000)) list.push_back(a);
  list.sort_by_address();
  const std::size_t kept = list.size();
  list.build_index(kept);
  const std::set<std::string> kept_set = [&] {
    std::set<std::string> s;
    for (std::size_t i = 0; i < kept; ++i) s.insert(list[i]);
    return s;
  }();
  Generator fresh = Generator::create({"Al Bo", "Cy Dee", "Ed Fay"}, domains);
  for (const std::uint64_t slice : {1, 63, 64, 65, 1000})
    ASSERT_FALSE(fresh.generate_into(list, slice, kept));
  std::set<std::string> seen;
  for (std::size_t i = kept; i < list.size(); ++i) {
    const std::string address = list[i];
    EXPECT_EQ(kept_set.count(address), 0u) << address;
    EXPECT_TRUE(seen.insert(address).second) << "repeated " << address;
  }
  EXPECT_EQ(list.size(), kept + 1 + 63 + 64 + 65 + 1000);
}

TEST(Generator, FullFilterStillEnds) {
  // Capacity 1 at rate 0.5 gives a two-bit filter: after a few addresses it holds nearly
  // everything, so every attempt fails and every address is a counted-on fallback.
  std::vector<std::string> domains;
  for (int i = 0; i < 5; ++i) domains.push_back("d" + std::to_string(i) + ".org");
  Generator g = Generator::create({"Al Bo", "Cy Dee"}, domains);
  AddressList list;
  for (const auto& a : g.generate_batch(300)) list.push_back(a);
  list.sort_by_address();
  const std::size_t kept = list.size();
  list.build_index(kept);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < kept; ++i) seen.insert(list[i]);
  Generator fresh = Generator::create({"Al Bo", "Cy Dee"}, domains);
  ASSERT_FALSE(fresh.with_filter(1, 0.5));
  for (const std::uint64_t slice : {10, 500, 1500})
    ASSERT_FALSE(fresh.generate_into(list, slice, kept));
  ASSERT_EQ(list.size(), kept + 2010);
  for (std::size_t i = kept; i < list.size(); ++i) {
    EXPECT_TRUE(seen.insert(list[i]).second) << "repeated " << list[i];
  }
  // Without a list there is nothing to count against but the filter: the calls still end.
  ASSERT_FALSE(fresh.with_filter(1, 0.5));
  EXPECT_EQ(fresh.generate_batch(500).size(), 500u);
}

}  // namespace
}  // namespace corvane
