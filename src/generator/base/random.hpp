#pragma once
// Random numbers: xoshiro256++ with unbiased bounded draws. A generator is seeded from the
// operating system, or derived from a run's seed and a stream number, so that a seeded run
// draws the same numbers whichever thread makes the draws. No generator is ever shared.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>

namespace corvane {

// Fills the buffer from the operating system's secure random source (getrandom).
[[nodiscard]] std::error_code fill_os_random(std::span<std::byte> out);
// Whether the system's source can deliver: what a run without a seed checks first, so that a
// machine without one ends it with a clear error.
[[nodiscard]] std::error_code check_os_random();

class Rng {
 public:
  explicit Rng(const std::array<std::uint64_t, 4>& seed);
  // Seeded from the operating system (see check_os_random).
  static Rng from_os();
  // Stream `stream` of a run's seed: distinct streams are independent for all practical
  // purposes, and the same pair always gives the same numbers, on any machine.
  static Rng for_stream(std::uint64_t seed, std::uint64_t stream);

  // Inline: the chunk workers make several draws per address.
  std::uint64_t next() {
    const std::uint64_t result = rotl(s_[0] + s_[3], 23) + s_[0];
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }
  // Uniform in [0, n); n must be positive (0 yields 0).
  std::uint64_t below(std::uint64_t n) {
    if (n == 0) return 0;
    // Lemire's multiply-and-reject: unbiased, and the rejection branch is almost never taken.
    __extension__ typedef unsigned __int128 u128;
    u128 m = static_cast<u128>(next()) * n;
    auto low = static_cast<std::uint64_t>(m);
    if (low < n) [[unlikely]] {
      const std::uint64_t threshold = (0 - n) % n;
      while (low < threshold) {
        m = static_cast<u128>(next()) * n;
        low = static_cast<std::uint64_t>(m);
      }
    }
    return static_cast<std::uint64_t>(m >> 64);
  }
  // Uniform in [lo, hi], both inclusive.
  std::uint64_t between(std::uint64_t lo, std::uint64_t hi) { return lo + below(hi - lo + 1); }
  bool coin() { return (next() >> 63) != 0; }
  // True with probability p.
  bool chance(double p) {
    // 53 random bits give a uniform double in [0, 1).
    const double u = static_cast<double>(next() >> 11) * 0x1.0p-53;
    return u < p;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::array<std::uint64_t, 4> s_;
};

// The calling thread's generator, created on first use.
Rng& thread_rng();

// SplitMix64's output function: a bijective mix of all 64 bits.
constexpr std::uint64_t splitmix64_mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// 64 fresh bits from the operating system, for a run without a seed of its own.
std::uint64_t os_random_u64();

// The streams of one run. Each chunk has a stream of its own, numbered from CHUNK_STREAMS.
inline constexpr std::uint64_t GENERATOR_STREAM = 0;
inline constexpr std::uint64_t FILTER_KEY_STREAM = 1;
inline constexpr std::uint64_t CHUNK_STREAMS = 16;

}  // namespace corvane
