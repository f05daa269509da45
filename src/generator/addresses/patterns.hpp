#pragma once
// The five user-name patterns: their weights and the numbers they show. One table, read by the
// sequential generator, the parallel chunks, the partition plan and the estimate of distinct
// addresses, so that what is drawn and what is planned for cannot disagree. Both generators
// draw a pattern as a roll below PATTERN_WEIGHTS walked down the table in this order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "generator/addresses/user_part.hpp"
#include "generator/base/random.hpp"

namespace corvane {

// Closed.
struct NumberRange {
  std::uint64_t min = 0;
  std::uint64_t max = 0;
};

struct Pattern {
  PatternKind kind;
  std::uint32_t weight;   // of PATTERN_WEIGHTS
  bool initial_only;      // the first name's initial stands for the whole name
  bool with_last;         // the last name follows
  std::size_t separator;  // bytes between the names ('.' or '_')
  bool numbered;          // a number ends it
  // Never without its number: the sequential generator draws another for a 0.
  bool needs_number;
  // The number the parallel chunks draw for it.
  NumberRange chunk_numbers;
};

inline constexpr Pattern PATTERNS[] = {
    {PatternKind::FirstDotLast, 35, false, true, 1, false, false, {}},
    {PatternKind::FirstLast, 25, false, true, 0, false, false, {}},
    {PatternKind::InitialLastNumber, 20, true, true, 0, true, false, {10, 98}},
    {PatternKind::FirstUnderscoreLast, 10, false, true, 1, false, false, {}},
    {PatternKind::FirstNumber, 10, false, false, 0, true, true, {10, 998}},
};

inline constexpr std::uint32_t PATTERN_WEIGHTS = [] {
  std::uint32_t total = 0;
  for (const Pattern& p : PATTERNS) total += p.weight;
  return total;
}();

// The sequential generator draws a number from 0 to this for every attempt (0: none), and a
// pattern that needs one and drew 0 draws again from FIRST_NUMBER_REDRAW.
inline constexpr std::uint64_t SEQUENTIAL_NUMBER_MAX = 999;
inline constexpr NumberRange FIRST_NUMBER_REDRAW{10, 98};

// A number as the sequential generator draws it for `pattern` (0: none).
inline std::uint64_t sequential_number(Rng& rng, const Pattern& pattern) {
  const std::uint64_t number = rng.between(0, SEQUENTIAL_NUMBER_MAX);
  if (pattern.needs_number && number == 0) {
    return rng.between(FIRST_NUMBER_REDRAW.min, FIRST_NUMBER_REDRAW.max);
  }
  return number;
}

// Weights to draw the patterns by for one batch of draws: the table's own, or other weights of
// the same patterns (the top-up's rounds lean towards the patterns that still have room). A
// draw is a roll below `total` walked down the table.
struct PatternWeights {
  std::array<std::uint32_t, std::size(PATTERNS)> weight{};
  std::uint32_t total = 0;

  static constexpr PatternWeights table() {
    PatternWeights w;
    for (std::size_t i = 0; i < std::size(PATTERNS); ++i) w.weight[i] = PATTERNS[i].weight;
    w.total = PATTERN_WEIGHTS;
    return w;
  }

  // The pattern a roll in [0, total) falls on.
  const Pattern& at_roll(std::uint64_t roll) const {
    for (std::size_t i = 0; i + 1 < std::size(PATTERNS); ++i) {
      if (roll < weight[i]) return PATTERNS[i];
      roll -= weight[i];
    }
    return PATTERNS[std::size(PATTERNS) - 1];
  }

  const Pattern& draw(Rng& rng) const { return at_roll(rng.below(total)); }
};

inline constexpr PatternWeights PATTERN_TABLE = PatternWeights::table();

// The pattern a roll in [0, PATTERN_WEIGHTS) falls on.
inline const Pattern& pattern_for_roll(std::uint64_t roll) { return PATTERN_TABLE.at_roll(roll); }

}  // namespace corvane
