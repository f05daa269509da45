#pragma once
// The remainder of a 64-bit number by a divisor fixed in advance, by multiplications instead
// of a division (which costs tens of cycles where a filter takes seven remainders an address).
// The result is exactly a % d for every a and every d >= 1 (a divisor of 0 counts as 1):
// with the 128-bit reciprocal M = floor((2^128 - 1) / d) + 1, the fractional part of a / d is
// (M * a) mod 2^128, and its top 64 bits times d, shifted down, are the remainder.

#include <cstdint>

namespace corvane {

class Remainder {
 public:
  Remainder() : Remainder(1) {}
  explicit Remainder(std::uint64_t divisor)
      : divisor_(divisor == 0 ? 1 : divisor),
        // For d = 1 the reciprocal is 2^128, which wraps to 0: every remainder is then 0, as
        // it should be.
        reciprocal_(~U128{0} / divisor_ + 1) {}

  std::uint64_t of(std::uint64_t a) const {
    const U128 fraction = reciprocal_ * a;
    const U128 low = static_cast<U128>(static_cast<std::uint64_t>(fraction)) * divisor_;
    const U128 high = static_cast<U128>(static_cast<std::uint64_t>(fraction >> 64)) * divisor_;
    return static_cast<std::uint64_t>((high + (low >> 64)) >> 64);
  }

 private:
  __extension__ typedef unsigned __int128 U128;
  std::uint64_t divisor_;
  U128 reciprocal_;
};

}  // namespace corvane
