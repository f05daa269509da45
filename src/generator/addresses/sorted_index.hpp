#pragma once
// Exact membership searches among a prefix of references sorted by address, and the sampled
// index that speeds them. The index holds the heads of every INDEX_STRIDE-th reference of the
// prefix, and every INDEX_STRIDE-th sample again, so that a search touches a small top level
// that stays in cache and then one short stretch of samples and of references. A search with
// or without the index gives the same answer; the index is used only for the prefix it was
// built for.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "generator/addresses/address_arena.hpp"

namespace corvane {

class SortedIndex {
 public:
  // Samples the first `prefix` of `refs`, which must be sorted by address.
  void build(std::span<const AddressRef> refs, std::size_t prefix);
  // The prefix the index was last built for.
  std::size_t prefix() const { return indexed_; }
  // Whether `address` is among the first `prefix` of `refs` (sorted by address, and indexed by
  // `build` with the same prefix, if at all), their bytes in `arenas`.
  bool contains(std::span<const AddressRef> refs, const std::vector<ByteArena>& arenas,
                std::string_view address, std::size_t prefix) const;
  // The same for each of `n` addresses, into found[i]: the searches go step by step together,
  // each step fetching ahead for all of them, so that their cache misses overlap.
  void contains_each(std::span<const AddressRef> refs, const std::vector<ByteArena>& arenas,
                     const std::string_view* addresses, std::size_t n, std::size_t prefix,
                     bool* found) const;

 private:
  static constexpr std::size_t INDEX_STRIDE = 32;
  struct IndexEntry {
    std::uint64_t key;   // bytes 0..7
    std::uint64_t next;  // bytes 8..15
    friend bool operator<(const IndexEntry& a, const IndexEntry& b) {
      return a.key < b.key || (a.key == b.key && a.next < b.next);
    }
  };
  // Narrows [first, last) of `level` to the stride that can hold `probe`: the entries from the
  // one before the first not below it, up to the first above it.
  static void narrow(const std::vector<IndexEntry>& level, const IndexEntry& probe,
                     std::size_t& first, std::size_t& last);
  // One search, in the steps that contains_each interleaves: each step narrows the stretch of
  // references that can hold the address and fetches the next level's stretch.
  struct Search {
    std::string_view address;
    IndexEntry head;
    std::size_t first;  // index entries, after the first step; references after the second
    std::size_t last;
  };
  Search start_search(std::size_t ref_count, std::string_view address, std::size_t prefix) const;
  void narrow_search(std::span<const AddressRef> refs, Search& search) const;
  static bool finish_search(std::span<const AddressRef> refs, const std::vector<ByteArena>& arenas,
                            const Search& search);
  bool indexed_for(std::size_t ref_count, std::size_t prefix) const;

  std::vector<IndexEntry> index_;  // the heads of references 0, 32, 64, ...
  std::vector<IndexEntry> top_;    // the heads of index entries 0, 32, 64, ...
  std::size_t indexed_ = 0;
};

}  // namespace corvane
