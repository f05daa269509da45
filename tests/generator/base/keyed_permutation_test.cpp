#include "generator/base/keyed_permutation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace corvane {
namespace {

// Every place of the space once, whatever the size: just below, at and just above the
// network's powers of four, and sizes where most of its range lies beyond the space.
TEST(KeyedPermutation, ReachesEveryPlaceOnce) {
  const std::uint64_t sizes[] = {1, 2, 3, 4, 5, 15, 16, 17, 1000, 4095, 4096, 4097, 100003};
  for (const std::uint64_t size : sizes) {
    for (const std::uint64_t key : {std::uint64_t{0}, std::uint64_t{12345}}) {
      const KeyedPermutation order(size, key);
      std::vector<bool> seen(size, false);
      for (std::uint64_t i = 0; i < size; ++i) {
        const std::uint64_t place = order(i);
        ASSERT_LT(place, size) << size;
        ASSERT_FALSE(seen[place]) << "size " << size << ": " << place << " twice";
        seen[place] = true;
      }
    }
  }
}

// Another key walks another order, and a stretch of the walk is spread over the space: the
// first tenth of a walk through 100,000 places falls evenly into its ten tenths.
TEST(KeyedPermutation, KeysGiveOtherOrdersSpreadOverTheSpace) {
  constexpr std::uint64_t SIZE = 100000;
  const KeyedPermutation a(SIZE, 1);
  const KeyedPermutation b(SIZE, 2);
  std::uint64_t same = 0;
  std::uint64_t tenths[10] = {};
  for (std::uint64_t i = 0; i < SIZE / 10; ++i) {
    same += a(i) == b(i) ? 1 : 0;
    ++tenths[a(i) * 10 / SIZE];
  }
  EXPECT_LT(same, 10u);
  for (const std::uint64_t n : tenths) {
    EXPECT_GT(n, 800u);
    EXPECT_LT(n, 1200u);
  }
}

}  // namespace
}  // namespace corvane
