#pragma once
// Repeats and exact membership among references in any order, by a 64-bit fingerprint of each
// address. A run that keeps the order the chunks made its addresses in needs no sort: each
// reference's fingerprint, with its place in the list in the low bits, goes into one of a
// thousand or so buckets by its top bits (two passes over the references, each thread filling
// its own stretch of every bucket); each bucket is sorted alone, and only equal fingerprints
// compare bytes, so a collision costs a comparison, never a wrong answer. What is left is the
// index: the sorted entries and a table of where each group of about a dozen begins, so
// that a search reads the table, one or two cache lines of entries, and the bytes of an
// address only when a fingerprint matches.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "generator/addresses/address_arena.hpp"

namespace corvane {

class FingerprintIndex {
 public:
  // Drops the repeats among `refs`, their bytes in `arenas`: of each address the first by
  // place stays, and the rest keep their order at the front of `refs`. Indexes what stays and
  // returns how many that is (the references after them are left over).
  std::size_t build_unique(std::span<AddressRef> refs, const std::vector<ByteArena>& arenas);
  // How many references the index covers (the first of the list), 0 when not built.
  std::size_t prefix() const { return indexed_; }
  // Frees the index.
  void clear();

  // Whether `address` is among the indexed references.
  bool contains(std::span<const AddressRef> refs, const std::vector<ByteArena>& arenas,
                std::string_view address) const;
  // The same for each of `n` addresses (at most MOST_AT_ONCE), into found[i], the fetches of
  // the searches overlapping.
  static constexpr std::size_t MOST_AT_ONCE = 64;
  void contains_each(std::span<const AddressRef> refs, const std::vector<ByteArena>& arenas,
                     const std::string_view* addresses, std::size_t n, bool* found) const;

  // The fingerprint the index gives an address (exposed for tests).
  static std::uint64_t fingerprint(std::string_view address);

 private:
  std::uint64_t group_of(std::uint64_t fingerprint) const {
    return group_bits_ == 0 ? 0 : fingerprint >> (64 - group_bits_);
  }
  // Whether the entry at `at` is `address`, whose fingerprint is `fingerprint`.
  bool matches_at(std::span<const AddressRef> refs, const std::vector<ByteArena>& arenas,
                  std::size_t group, std::uint64_t fingerprint, std::string_view address) const;

  // Each entry: the fingerprint's top bits above the place's `place_bits_`, then the place.
  std::unique_ptr<std::uint64_t[]> entries_;
  // Where each group of entries (by the top `group_bits_` bits) begins; one more at the end.
  std::vector<std::uint32_t> group_starts_;
  unsigned place_bits_ = 0;
  unsigned group_bits_ = 0;
  std::size_t indexed_ = 0;
};

}  // namespace corvane
