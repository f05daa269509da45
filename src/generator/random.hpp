#pragma once
// Per-thread random numbers: xoshiro256++ seeded from the operating system, with unbiased
// bounded draws. Every thread that draws has its own generator; none is ever shared.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>

namespace corvane {

// Fills the buffer from the operating system's secure random source (getrandom).
[[nodiscard]] std::error_code fill_os_random(std::span<std::byte> out);

class Rng {
 public:
  explicit Rng(const std::array<std::uint64_t, 4>& seed);
  // Seeded from the operating system; aborts only if the kernel cannot deliver entropy.
  static Rng from_os();

  std::uint64_t next();
  // Uniform in [0, n); n must be positive (0 yields 0).
  std::uint64_t below(std::uint64_t n);
  // Uniform in [lo, hi], both inclusive.
  std::uint64_t between(std::uint64_t lo, std::uint64_t hi) { return lo + below(hi - lo + 1); }
  bool coin() { return (next() >> 63) != 0; }
  // True with probability p.
  bool chance(double p);

 private:
  std::array<std::uint64_t, 4> s_;
};

// The calling thread's generator, created on first use.
Rng& thread_rng();

}  // namespace corvane
