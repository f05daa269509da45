#include "generator/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corvane {

std::error_code fill_os_random(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

namespace {
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
// A GCC extension; marked so that -Wpedantic accepts it.
__extension__ typedef unsigned __int128 Uint128;
}  // namespace

Rng::Rng(const std::array<std::uint64_t, 4>& seed) : s_(seed) {
  // An all-zero state would only ever yield zeros.
  if ((s_[0] | s_[1] | s_[2] | s_[3]) == 0) s_[0] = 0x9e3779b97f4a7c15ULL;
}

Rng Rng::from_os() {
  std::array<std::uint64_t, 4> seed{};
  if (auto ec = fill_os_random(std::as_writable_bytes(std::span(seed)))) {
    std::fprintf(stderr, "Error: cannot seed the random number generator: %s\n",
                 ec.message().c_str());
    std::exit(1);
  }
  return Rng(seed);
}

std::uint64_t Rng::next() {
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

std::uint64_t Rng::below(std::uint64_t n) {
  if (n == 0) return 0;
  // Lemire's multiply-and-reject: unbiased, and the rejection branch is almost never taken.
  Uint128 m = static_cast<Uint128>(next()) * n;
  auto low = static_cast<std::uint64_t>(m);
  if (low < n) {
    const std::uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      m = static_cast<Uint128>(next()) * n;
      low = static_cast<std::uint64_t>(m);
    }
  }
  return static_cast<std::uint64_t>(m >> 64);
}

bool Rng::chance(double p) {
  // 53 random bits give a uniform double in [0, 1).
  const double u = static_cast<double>(next() >> 11) * 0x1.0p-53;
  return u < p;
}

Rng& thread_rng() {
  thread_local Rng rng = Rng::from_os();
  return rng;
}

}  // namespace corvane
