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

Rng Rng::from_os() {
  std::array<std::uint64_t, 4> seed{};
  if (auto ec = fill_os_random(std::as_writable_bytes(std::span(seed)))) {
    std::fprintf(stderr, "Error: cannot seed the random number generator: %s\n",
                 ec.message().c_str());
    std::exit(1);
  }
  return Rng(seed);
}

Rng& thread_rng() {
  thread_local Rng rng = Rng::from_os();
  return rng;
}

}  // namespace corvane
