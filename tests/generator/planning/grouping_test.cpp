#include "generator/planning/grouping.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvane {
namespace {

TEST(Grouping, LinearGroupsAreContiguousAndZeroWeightsJoinTheGroupBefore) {
  struct Case {
    std::vector<double> weights;
    std::size_t groups;
    std::vector<std::size_t> expected;
  };
  const Case cases[] = {
      {{1, 1, 1, 1}, 2, {0, 0, 1, 1}},
      {{0, 3, 0, 1, 1, 1}, 2, {0, 0, 0, 1, 1, 1}},
      // Fewer positive weights than groups asked: one group each.
      {{5, 0, 5}, 4, {0, 0, 1}},
      {{}, 3, {}},
      {{0, 0}, 2, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(linear_groups(c.weights, c.groups), c.expected);
  }
  EXPECT_EQ(group_sums({0, 3, 0, 1, 1, 1}, {0, 0, 0, 1, 1, 1}, 2), (std::vector<double>{3, 3}));
}

TEST(Grouping, ApportionGivesTheWholeCountByLargestRemainders) {
  struct Case {
    std::uint64_t count;
    std::vector<double> shares;
    std::vector<std::uint64_t> expected;
  };
  const Case cases[] = {
      {10, {1, 1, 1}, {4, 3, 3}},  // ties to the earlier share
      {10, {0.5, 0.25, 0.25}, {5, 3, 2}},
      {7, {0, 1}, {0, 7}},
      {5, {0, 0}, {5, 0}},  // no weight at all: the first takes it
      {0, {1, 2}, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(apportion(c.count, c.shares), c.expected) << c.count;
}

}  // namespace
}  // namespace corvane
