#pragma once
// The accent keys of the addresses a run (or a part) has kept, for DistinctRule::Accents: one
// 64-bit fingerprint of each key (see accent_key.hpp) in an open-addressing table. An address
// whose key's fingerprint is here counts as taken. A fingerprint that two different keys share
// by chance only makes the later address count as taken too, as the excluded set does: the run
// makes up its count as usual and never keeps two addresses with one key.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace corvane {

// The fingerprint of the accent key of an address in its caseless form.
std::uint64_t accent_fingerprint(std::string_view caseless_address);

class KeySet {
 public:
  // Room for `n` fingerprints before the table grows.
  explicit KeySet(std::size_t n = 0);

  bool contains(std::uint64_t fingerprint) const;
  // Adds the fingerprint; false when it was here already.
  bool insert(std::uint64_t fingerprint);
  void reserve(std::size_t n);

  std::size_t size() const { return size_; }
  std::size_t memory_bytes() const { return slots_.capacity() * sizeof(std::uint64_t); }

 private:
  // 0 marks an empty slot, so a fingerprint of 0 is kept as 1.
  static std::uint64_t stored(std::uint64_t fingerprint) {
    return fingerprint == 0 ? 1 : fingerprint;
  }
  void rehash(std::size_t slots);

  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

// Bytes an address costs when its key is kept: the KeySet's slots at their fullest before the
// table grows (while it grows, old and new table at once: 24), and the fingerprints of a
// parallel pass (8), for memory budgets.
inline constexpr std::size_t KEY_SET_BYTES_PER_ADDRESS = 32;

}  // namespace corvane
