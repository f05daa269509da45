#include "generator/base/keyed_prf.hpp"

#include <sodium.h>

#include <cstring>

namespace corvane {

static_assert(sizeof(crypto_generichash_state) <= 384);

KeyedPrf::KeyedPrf(std::string_view key) {
  // Safe to call more than once and from any thread; it only fails where the library cannot
  // work at all, and crypto_generichash needs nothing it sets up.
  [[maybe_unused]] const int ready = sodium_init();
  unsigned char derived[32];
  crypto_generichash(derived, sizeof derived, reinterpret_cast<const unsigned char*>(key.data()),
                     key.size(), nullptr, 0);
  crypto_generichash_state state;
  crypto_generichash_init(&state, derived, sizeof derived, OUTPUT_BYTES);
  std::memcpy(keyed_state_.data(), &state, sizeof state);
  sodium_memzero(derived, sizeof derived);
  sodium_memzero(&state, sizeof state);
}

KeyedPrf::~KeyedPrf() { sodium_memzero(keyed_state_.data(), keyed_state_.size()); }

KeyedPrf::Output KeyedPrf::operator()(std::uint64_t number, std::string_view text) const {
  crypto_generichash_state state;
  std::memcpy(&state, keyed_state_.data(), sizeof state);
  unsigned char head[8];
  for (std::size_t i = 0; i < 8; ++i) head[i] = static_cast<unsigned char>(number >> (8 * i));
  crypto_generichash_update(&state, head, sizeof head);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(text.data()),
                            text.size());
  Output out;
  crypto_generichash_final(&state, out.data(), out.size());
  return out;
}

}  // namespace corvane
