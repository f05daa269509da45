#include "generator/base/alias_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace corvane {
namespace {

// The letter model draws every letter through these tables: what each entry gets, summed over
// its own slot and the slots that alias to it, must be its weight's share of n * 2^32 (up to
// the rounding that goes to the largest), or a seeded run's names drift from the model.
TEST(AliasTable, EveryEntryGetsItsWeightsShare) {
  constexpr double ONE = 4294967296.0;  // 2^32
  const std::vector<std::vector<double>> cases = {
      {1.0}, {1.0, 1.0}, {3.0, 1.0}, {0.0, 5.0, 0.0, 1.0}, {0.1, 0.2, 0.3, 0.4, 1e-9, 7.0, 2.5},
  };
  for (const std::vector<double>& weight : cases) {
    std::vector<std::uint32_t> threshold;
    std::vector<std::uint32_t> alias;
    build_alias(weight, threshold, alias);
    ASSERT_EQ(threshold.size(), weight.size());
    ASSERT_EQ(alias.size(), weight.size());
    const auto n = static_cast<double>(weight.size());
    double sum = 0;
    for (const double w : weight) sum += w;
    std::vector<double> got(weight.size(), 0.0);
    for (std::size_t j = 0; j < weight.size(); ++j) {
      // A draw is below the threshold (of 2^32) for the slot's own entry.
      const double own = threshold[j] == 0xFFFFFFFF ? ONE : static_cast<double>(threshold[j]);
      got[j] += own;
      got[alias[j]] += ONE - own;
    }
    for (std::size_t j = 0; j < weight.size(); ++j) {
      EXPECT_NEAR(got[j] / (n * ONE), weight[j] / sum, 1e-6) << "entry " << j;
      if (weight[j] == 0) {
        EXPECT_EQ(got[j], 0.0) << "entry " << j << " has no weight";
      }
    }
  }
}

}  // namespace
}  // namespace corvane
