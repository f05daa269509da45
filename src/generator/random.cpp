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

Rng::Rng(const std::array<std::uint64_t, 4>& seed) : s_(seed) {
  // An all-zero state would only ever yield zeros.
  if ((s_[0] | s_[1] | s_[2] | s_[3]) == 0) s_[0] = 0x9e3779b97f4a7c15ULL;
}

namespace {

void fill_seed_or_exit(std::span<std::byte> out) {
  if (auto ec = fill_os_random(out)) {
    std::fprintf(stderr, "Error: cannot seed the random number generator: %s\n",
                 ec.message().c_str());
    std::exit(1);
  }
}

}  // namespace

Rng Rng::from_os() {
  std::array<std::uint64_t, 4> seed{};
  fill_seed_or_exit(std::as_writable_bytes(std::span(seed)));
  return Rng(seed);
}

Rng Rng::for_stream(std::uint64_t seed, std::uint64_t stream) {
  // SplitMix64 from a starting point that depends on both numbers; mixing the stream number
  // first keeps (seed, stream) and (seed + 1, stream - 1) apart.
  std::uint64_t x = seed ^ splitmix64_mix(stream + 0x632be59bd9b4e019ULL);
  std::array<std::uint64_t, 4> state{};
  for (auto& word : state) {
    x += 0x9e3779b97f4a7c15ULL;
    word = splitmix64_mix(x);
  }
  return Rng(state);
}

std::uint64_t os_random_u64() {
  std::uint64_t value = 0;
  fill_seed_or_exit(std::as_writable_bytes(std::span(&value, 1)));
  return value;
}

Rng& thread_rng() {
  thread_local Rng rng = Rng::from_os();
  return rng;
}

}  // namespace corvane
