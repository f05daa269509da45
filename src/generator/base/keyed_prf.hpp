#pragma once
// A keyed pseudorandom function: keyed BLAKE2b (libsodium's crypto_generichash) over a number
// and a text. Without the key, its outputs cannot be told from random ones, nor an input found
// from its output by trying candidates. The key is held only here and never shown.

#include <array>
#include <cstdint>
#include <string_view>

namespace corvane {

class KeyedPrf {
 public:
  // The shortest key taken: 128 bits.
  static constexpr std::size_t MIN_KEY_BYTES = 16;
  static constexpr std::size_t OUTPUT_BYTES = 32;
  using Output = std::array<std::uint8_t, OUTPUT_BYTES>;

  // From a key of at least MIN_KEY_BYTES (a key file's whole bytes). A key of any length is
  // first hashed to 32 bytes, so that every byte of it counts.
  explicit KeyedPrf(std::string_view key);
  KeyedPrf(const KeyedPrf&) = default;
  KeyedPrf& operator=(const KeyedPrf&) = default;
  // The key's bytes are wiped.
  ~KeyedPrf();

  // The function at (`number`, `text`): the number is taken as 8 bytes, so that no two pairs
  // are one message.
  Output operator()(std::uint64_t number, std::string_view text) const;

 private:
  // The state after the key's block, copied for each message: one compression a short message.
  alignas(64) std::array<unsigned char, 384> keyed_state_{};
};

// Bytes [at, at + 8) of `out` as a little-endian number.
inline std::uint64_t output_word(const KeyedPrf::Output& out, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{out[at + i]} << (8 * i);
  return v;
}

}  // namespace corvane
