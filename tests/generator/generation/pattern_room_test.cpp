#include "generator/generation/pattern_room.hpp"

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

TEST(PatternRoom, LeanTowardsThePatternsWithRoomLeft) {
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

TEST(PatternRoom, FirstPassLeansOnlyWhereTheTableWouldFillPatterns) {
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

}  // namespace
}  // namespace corvane
