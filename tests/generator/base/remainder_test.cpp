#include "generator/base/remainder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "generator/base/random.hpp"

namespace corvane {
namespace {

// The filter's bits follow from these remainders: a single wrong one would move a seeded
// run's bits and so its output. Divisors at the edges (1, powers of two and their
// neighbours, the largest) and random ones of every size, each against numbers at the edges
// and random ones.
TEST(Remainder, EqualsTheDivisionsRemainder) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> divisors = {1, 2, 3, 7, 32, 1000, 958505837, MAX - 1, MAX};
  for (unsigned shift = 1; shift < 64; ++shift) {
    const std::uint64_t power = std::uint64_t{1} << shift;
    divisors.insert(divisors.end(), {power - 1, power, power + 1});
  }
  Rng rng = Rng::for_stream(11, 0);
  for (unsigned bits = 1; bits <= 64; ++bits) {
    for (int i = 0; i < 8; ++i) {
      const std::uint64_t d = bits == 64 ? rng.next() : rng.next() >> (64 - bits);
      if (d != 0) divisors.push_back(d);
    }
  }
  for (const std::uint64_t d : divisors) {
    const Remainder remainder(d);
    std::vector<std::uint64_t> numbers = {0, 1, d - 1, d, MAX, MAX - 1, MAX - d};
    if (d <= MAX / 2) numbers.insert(numbers.end(), {2 * d - 1, 2 * d, 2 * d + 1});
    for (int i = 0; i < 200; ++i) numbers.push_back(rng.next());
    for (const std::uint64_t a : numbers) {
      ASSERT_EQ(remainder.of(a), a % d) << a << " % " << d;
    }
  }
}

}  // namespace
}  // namespace corvane
