/*
 * Checks how a run is split into chunks and what one chunk worker writes before repeats are
 * removed. The worker tests build a Generator, take a ChunkView of it over a one-chunk plan,
 * override the view's fields and pass it with a fixed-seed Rng to run_one_chunk, which hands back
 * the addresses as strings. Fixed seeds make the measured shares the same sample on each run, so
 * the tolerances do not flicker.
 */
#include "generator/generation/chunks.hpp"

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

TEST(ChunkPlan, Examples) {
  struct Case {
    std::uint64_t count, threads, chunk_size, chunk_count, last_size;
  };
  // Chunks hold count / threads rounded down, but at least 1000. So 2500 on 8 threads gives 1000,
  // 1000 and 500, while 10001 on 8 gives eight chunks of 1250 and a ninth holding the single
  // address left over.
  const Case cases[] = {
      {2500, 8, 1000, 3, 500}, {10000, 8, 1250, 8, 1250}, {10001, 8, 1250, 9, 1},
      {0, 8, 1000, 0, 0},      {999, 2, 1000, 1, 999},    {10000000, 2, 5000000, 2, 5000000},
      {1, 1, 1000, 1, 1},
  };
  for (const auto& c : cases) {
    const ChunkPlan plan = ChunkPlan::make(c.count, c.threads);
    EXPECT_EQ(plan.chunk_size, c.chunk_size) << c.count;
    EXPECT_EQ(plan.chunk_count, c.chunk_count) << c.count;
    // With no chunks, chunk_count - 1 would wrap around, as the counts are unsigned.
    if (c.chunk_count > 0) {
      EXPECT_EQ(plan.size(plan.chunk_count - 1), c.last_size) << c.count;
    }
  }
}

// Chunk-worker statistics without removing repeats.
Strings run_one_chunk(const ChunkView& view, Rng& rng) {
  AddressList list(1, static_cast<std::size_t>(view.plan.count));
  // Only chunk 0 is run, so the view's plan must have a single chunk, as plans made for one thread
  // do.
  const std::size_t kept = generate_chunk(view, 0, list, rng);
  // Only the first kept refs stand for addresses; the rest must go before the list is read.
  list.refs().resize(kept);
  return to_strings(list);
}

TEST(GenerateChunk, PatternTableAndNumberRanges) {
  Generator g = Generator::create({"Qaaa Wbbbb"}, {"x.org"});
  ChunkView view = ChunkView::of(g, ChunkPlan::make(40000, 1));
  view.min_length = 0;
  Rng rng({1, 2, 3, 4});
  const Strings out = run_one_chunk(view, rng);
  // One name pair at one domain forms at most 3 + 89 + 989 = 1081 addresses, so a full count shows
  // that repeats stay in.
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
      // The upper ends are exclusive: 98 and, below, 998 are the largest numbers, and none has a
      // single digit.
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
    // The generator's default range of 5 to 30 would refuse both "qw" and the 300-byte names.
    view.max_length = 100000;
    Rng rng({3, 1, 4, 1});
    const Strings out = run_one_chunk(view, rng);
    ASSERT_EQ(out.size(), 400u);
    // Expected parts are read from the generator's own lower-cased lists, so this checks the
    // copying and not the case rules.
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
  // Bob is half of the word list and absent from the cache, so each share is half the word list's
  // part: fast mode's even coin gives 0.5 * 0.5 = 0.25, and markov_off gives 0.4 * 0.5 = 0.2
  // whatever the mix says.
  const Case cases[] = {
      {true, false, 0, 0, 0.25},   {false, true, 100, 0, 0.2}, {false, false, 100, 0, 0.5},
      {false, false, 0, 100, 0.0}, {false, false, 0, 0, 0.5},
  };
  Generator g = Generator::create({"Bob. Lee", "Ann Lee"}, {"x.org"});
  // An empty cache would be served by the word list, and the cache-only case could not give 0.
  ASSERT_FALSE(g.settings().first_cache->empty());
  // The cases share this Rng, so adding or reordering them changes the samples of those that
  // follow.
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
    // Every pattern starts with the first name or its initial, so the first byte tells which name
    // was drawn.
    for (const auto& address : out) bob += address[0] == 'b' ? 1 : 0;
    EXPECT_NEAR(bob / double(out.size()), c.bob_share, 0.03) << c.fast << c.markov_off;
  }
}

// Both modes that bypass the mix must fall back to the word list when there is nothing cached,
// without losing an address or making a nameless one.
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

}  // namespace
}  // namespace corvane
