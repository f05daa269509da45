#include "generator/base/random.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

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

// Unseeded draws only need to differ from run to run. Should the system's source ever fail
// after check_os_random passed, the clock, the process and a counter stand in for it.
void fill_seed(std::span<std::byte> out) {
  if (!fill_os_random(out)) return;
  static std::atomic<std::uint64_t> calls{0};
  std::uint64_t x = static_cast<std::uint64_t>(
                        std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (static_cast<std::uint64_t>(::getpid()) << 32) ^
                    splitmix64_mix(calls.fetch_add(1));
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i % 8 == 0) x = splitmix64_mix(x + 0x9e3779b97f4a7c15ULL);
    out[i] = static_cast<std::byte>(x >> (8 * (i % 8)));
  }
}

}  // namespace

std::error_code check_os_random() {
  std::uint64_t probe = 0;
  return fill_os_random(std::as_writable_bytes(std::span(&probe, 1)));
}

Rng Rng::from_os() {
  std::array<std::uint64_t, 4> seed{};
  fill_seed(std::as_writable_bytes(std::span(seed)));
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
  fill_seed(std::as_writable_bytes(std::span(&value, 1)));
  return value;
}

Rng& thread_rng() {
  thread_local Rng rng = Rng::from_os();
  return rng;
}

}  // namespace corvane
