#pragma once
// A bijection of [0, size) onto itself chosen by a 64-bit key: a walk through a space that
// reaches every place once, in an order that looks random and repeats with the key.

#include <cstddef>
#include <cstdint>

#include "generator/base/random.hpp"

namespace corvane {

// A keyed permutation of [0, size): a Feistel network on the smallest even count of bits that
// holds the size, applied again to any value it gives at or above the size (fewer than four
// times on average: the network's range is less than four times the size).
class KeyedPermutation {
 public:
  KeyedPermutation() = default;
  KeyedPermutation(std::uint64_t size, std::uint64_t key) : size_(size) {
    unsigned bits = 2;
    while (bits < 64 && (std::uint64_t{1} << bits) < size) bits += 2;
    half_ = bits / 2;
    mask_ = (std::uint64_t{1} << half_) - 1;
    for (std::size_t r = 0; r < ROUNDS; ++r) keys_[r] = splitmix64_mix(key + r);
  }

  // For i below the size.
  std::uint64_t operator()(std::uint64_t i) const {
    do {
      i = step(i);
    } while (i >= size_);
    return i;
  }

 private:
  static constexpr std::size_t ROUNDS = 4;
  std::uint64_t step(std::uint64_t x) const {
    std::uint64_t left = x >> half_;
    std::uint64_t right = x & mask_;
    for (std::size_t r = 0; r < ROUNDS; ++r) {
      const std::uint64_t next = left ^ (splitmix64_mix(right ^ keys_[r]) & mask_);
      left = right;
      right = next;
    }
    return (left << half_) | right;
  }

  std::uint64_t size_ = 0;
  unsigned half_ = 1;
  std::uint64_t mask_ = 1;
  std::uint64_t keys_[ROUNDS] = {};
};

}  // namespace corvane
