#include "generator/generation/pattern_room.hpp"

#include <algorithm>

#include "generator/base/portable_math.hpp"

namespace corvane {

namespace {

// The share of a space that `drawn` even draws have taken: 1 - e^(-drawn/space).
double taken_share(double drawn, double space) { return one_minus_exp_neg(drawn / space); }

}  // namespace

double pattern_space(const AddressEstimate& room, std::size_t p) {
  return static_cast<double>(room.pattern_user_parts[p]) * static_cast<double>(room.domains);
}

double free_share(double drawn, double space) {
  return space > 0 ? 1 - taken_share(drawn, space) : 0;
}

double distinct_drawn(double drawn, double space) {
  return space > 0 ? space * taken_share(drawn, space) : 0;
}

PatternWeights leaning_weights(const AddressEstimate& room, const PatternShares& drawn) {
  PatternShares free{};
  for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
    free[p] = free_share(drawn[p], pattern_space(room, p));
  }
  return leaning_weights_by_free(free);
}

PatternWeights leaning_weights_by_free(const PatternShares& free) {
  PatternShares weight{};
  double sum = 0;
  for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
    weight[p] = PATTERNS[p].weight * free[p];
    sum += weight[p];
  }
  PatternWeights leaning = PatternWeights::table();
  if (!(sum > 0)) return leaning;
  bool as_table = true;
  for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
    const double share = weight[p] / sum;
    if (share < 0.999 * PATTERNS[p].weight / PATTERN_WEIGHTS ||
        share > 1.001 * PATTERNS[p].weight / PATTERN_WEIGHTS) {
      as_table = false;
    }
  }
  if (as_table) return leaning;
  return scaled_weights(weight);
}

double first_pass_keeps(const AddressEstimate& room, std::uint64_t count) {
  const auto draws = static_cast<double>(count);
  double kept = 0;
  for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
    const double space = pattern_space(room, p);
    const double drawn = draws * PATTERNS[p].weight / PATTERN_WEIGHTS;
    if (space > 0) kept += distinct_drawn(drawn, space);
  }
  return count == 0 ? 1 : kept / draws;
}

PatternWeights first_pass_weights(const AddressEstimate& room, std::uint64_t count) {
  if (first_pass_keeps(room, count) >= FIRST_PASS_LEANS_BELOW) return PatternWeights::table();
  const auto draws = static_cast<double>(count);
  constexpr int STEPS = 64;
  PatternShares drawn{};
  for (int step = 0; step < STEPS; ++step) {
    const PatternWeights leaning = leaning_weights(room, drawn);
    for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
      drawn[p] += draws / STEPS * leaning.weight[p] / leaning.total;
    }
  }
  return scaled_weights(drawn);
}

PatternWeights scaled_weights(const PatternShares& weight) {
  double sum = 0;
  for (const double w : weight) sum += w;
  constexpr double SCALE = 1 << 20;
  PatternWeights scaled;
  scaled.total = 0;
  for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
    // A pattern with any room keeps a weight: the even spread is only a model.
    const double share = weight[p] / sum * SCALE;
    scaled.weight[p] =
        weight[p] > 0 ? std::max<std::uint32_t>(1, static_cast<std::uint32_t>(share)) : 0;
    scaled.total += scaled.weight[p];
  }
  return scaled;
}

}  // namespace corvane
