/*
 * Checks how optional wordlist, cache and Markov shares become a full mix, and which lines report
 * that mix. Both tests walk a table of inputs. The first compares the resolved mix, while the
 * second passes the resolved mix on to the report with the same inputs, so a change in resolution
 * can fail both.
 */
#include "generator/names/source_mix.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace corvane {

// googletest finds this by argument-dependent lookup, which would miss it inside the unnamed
// namespace. An 8-bit share would stream as a character without the conversion to int.
void PrintTo(const SourceMix& mix, std::ostream* os) {
  *os << "{" << int{mix.wordlist_percent} << ", " << int{mix.cache_percent} << ", "
      << int{mix.markov_percent} << "}";
}

namespace {

using Share = std::optional<std::uint8_t>;
constexpr Share NONE = std::nullopt;

// The tables fill this by position, so reordering the fields would silently change what each row
// means.
struct Given {
  bool fast;
  Share wordlist;
  Share cache;
  Share markov;
};

// An absent share prints as "-", which keeps it apart from a given 0.
std::string describe(const Given& g) {
  auto share = [](Share s) { return s ? std::to_string(int{*s}) : std::string("-"); };
  return std::string(g.fast ? "fast " : "") + "w=" + share(g.wordlist) + " c=" + share(g.cache) +
         " m=" + share(g.markov);
}

TEST(SourceMix, Resolution) {
  struct Case {
    Given given;
    SourceMix mix;
  };
  // With only the wordlist at 80, Markov takes the 20 left instead of its usual 30 and the cache
  // gets 0. An odd remainder gives its extra point to the wordlist: Markov 25 leaves 75, split 38
  // and 37. Markov 255 wraps to 101, hence 51 and 50.
  const Case cases[] = {
      {{false, NONE, NONE, NONE}, {35, 35, 30}},
      {{false, NONE, NONE, 25}, {38, 37, 25}},
      {{false, NONE, NONE, 0}, {50, 50, 0}},
      {{false, NONE, NONE, 100}, {0, 0, 100}},
      {{false, 80, NONE, NONE}, {80, 0, 20}},
      {{false, 50, NONE, NONE}, {50, 20, 30}},
      {{false, 40, NONE, 50}, {40, 10, 50}},
      {{false, NONE, 60, NONE}, {10, 60, 30}},
      {{false, 50, 50, NONE}, {50, 50, 30}},
      {{false, 20, 30, 40}, {20, 30, 40}},
      // Given shares stand even when they do not add up to 100.
      {{false, 90, 90, 90}, {90, 90, 90}},
      // 8-bit wrapping: 100 - 150 is 206, of which Markov keeps 30.
      {{false, 150, NONE, NONE}, {150, 176, 30}},
      {{false, NONE, 150, NONE}, {176, 150, 30}},
      // 100 - 120 is 236, split in two halves.
      {{false, NONE, NONE, 120}, {118, 118, 120}},
      {{false, NONE, NONE, 255}, {51, 50, 255}},
      // Fast mode ignores every share.
      {{true, NONE, NONE, NONE}, {50, 50, 0}},
      {{true, 10, 20, 70}, {50, 50, 0}},
  };
  for (const auto& c : cases) {
    const Given& g = c.given;
    EXPECT_EQ(resolve_source_mix(g.fast, g.wordlist, g.cache, g.markov), c.mix) << describe(g);
  }
}

TEST(SourceMix, Report) {
  const std::string AUTO = "(auto-calculated from specified values)";
  struct Case {
    Given given;
    std::vector<std::string> lines;
  };
  // The second line appears only when some shares are given and others are not. Three zeros count
  // as given, so they are reported without it.
  const Case cases[] = {
      {{false, NONE, NONE, NONE}, {}},
      {{true, NONE, NONE, NONE}, {"Fast mode enabled (100% wordlist/cached names)"}},
      {{true, 10, 20, 70}, {"Fast mode enabled (100% wordlist/cached names)"}},
      {{false, NONE, NONE, 25}, {"Name sources: 38% wordlist, 37% cached, 25% Markov", AUTO}},
      {{false, 50, 50, NONE}, {"Name sources: 50% wordlist, 50% cached, 30% Markov", AUTO}},
      {{false, 150, NONE, NONE}, {"Name sources: 150% wordlist, 176% cached, 30% Markov", AUTO}},
      {{false, 20, 30, 40}, {"Name sources: 20% wordlist, 30% cached, 40% Markov"}},
      {{false, 0, 0, 0}, {"Name sources: 0% wordlist, 0% cached, 0% Markov"}},
  };
  for (const auto& c : cases) {
    const Given& g = c.given;
    const SourceMix mix = resolve_source_mix(g.fast, g.wordlist, g.cache, g.markov);
    EXPECT_EQ(source_mix_report(g.fast, g.wordlist, g.cache, g.markov, mix), c.lines)
        << describe(g);
  }
}

}  // namespace
}  // namespace corvane
