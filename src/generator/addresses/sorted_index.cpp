/*
 * Finds an address in a sorted prefix of references by narrowing a range through two levels of
 * sampled heads, then binary-searching the references that remain. After build, a search runs
 * start_search, narrow_search and finish_search in that order, handing its range on in a Search.
 * Without a matching index the range is the whole prefix and the narrowing is skipped. The samples
 * are copies, so reordering the references calls for a new build.
 */
#include "generator/addresses/sorted_index.hpp"

#include <algorithm>

namespace corvane {

namespace {

using address_arena::HEAD_BYTES;

// The order of the address at `ref` against `address`, whose keys are `key` and `key2`.
int compare(const std::vector<ByteArena>& arenas, const AddressRef& ref, std::uint64_t key,
            std::uint64_t key2, std::string_view address) {
  // A difference in the first 16 bytes settles the order from the reference itself, without
  // reading the arena.
  if (ref.key != key) return ref.key < key ? -1 : 1;
  if (ref.key2 != key2) return ref.key2 < key2 ? -1 : 1;
  const std::string_view rest = address_arena::tail(arenas, ref);
  const std::size_t ref_length = address_arena::full_length(ref, rest);
  // Equal heads, zero padding included: a side of at most 16 bytes is a prefix of the other.
  if (ref_length <= HEAD_BYTES || address.size() <= HEAD_BYTES) {
    return address_arena::compare_lengths(ref_length, address.size());
  }
  return address_arena::compare_views(rest, address.substr(HEAD_BYTES));
}

// Starts fetching every cache line of a short stretch about to be binary-searched: the
// fetches then overlap instead of following one another.
template <class T>
void prefetch_stretch(const T* begin, const T* end) {
  const char* p = reinterpret_cast<const char*>(begin);
  const char* stop = reinterpret_cast<const char*>(end);
  for (; p < stop; p += 64) __builtin_prefetch(p);
}

}  // namespace

void SortedIndex::build(std::span<const AddressRef> refs, std::size_t prefix) {
  prefix = std::min(prefix, refs.size());
  index_.clear();
  index_.reserve(prefix / INDEX_STRIDE + 1);
  for (std::size_t i = 0; i < prefix; i += INDEX_STRIDE) {
    index_.push_back({refs[i].key, refs[i].key2});
  }
  top_.clear();
  // For 5000 references, index_ gets 157 samples and top_ gets 5.
  for (std::size_t i = 0; i < index_.size(); i += INDEX_STRIDE) top_.push_back(index_[i]);
  indexed_ = prefix;
}

void SortedIndex::narrow(const std::vector<IndexEntry>& level, const IndexEntry& probe,
                         std::size_t& first, std::size_t& last) {
  // Entries before the one preceding the first sample not below the probe are smaller than
  // it; from the first sample above it on, all are larger.
  const auto begin = level.begin() + static_cast<std::ptrdiff_t>(first);
  const auto end = level.begin() + static_cast<std::ptrdiff_t>(last);
  const auto lo = std::lower_bound(begin, end, probe);
  const auto hi = std::upper_bound(lo, end, probe);
  const auto lo_at = static_cast<std::size_t>(lo - level.begin());
  // One step back is needed because matching references can lie between the last smaller sample
  // and the first one not below the probe. For samples A, C, C, E and probe C, the bounds are 1
  // and 3 and the result is [0, 3). A probe below the first sample gives the empty range [0, 0),
  // which the later steps keep empty.
  first = lo_at > 0 ? lo_at - 1 : 0;
  last = static_cast<std::size_t>(hi - level.begin());
}

bool SortedIndex::indexed_for(std::size_t ref_count, std::size_t prefix) const {
  // An empty prefix leaves no samples, so it counts as unindexed and is searched directly.
  return indexed_ == std::min(prefix, ref_count) && !index_.empty();
}

SortedIndex::Search SortedIndex::start_search(std::size_t ref_count, std::string_view address,
                                              std::size_t prefix) const {
  Search search{address,
                {address_arena::key_of(address), address_arena::key2_of(address)},
                0,
                std::min(prefix, ref_count)};
  // The bounds set above already count references, so finish_search can use them as they are.
  if (!indexed_for(ref_count, prefix)) return search;
  std::size_t top_first = 0;
  std::size_t top_last = top_.size();
  narrow(top_, search.head, top_first, top_last);
  // Samples from top entry t on are index entries from t * INDEX_STRIDE on.
  search.first = top_first * INDEX_STRIDE;
  // The last top entry may stand for fewer than 32 samples: with 157 samples, 5 * 32 = 160 is cut
  // to 157.
  search.last = std::min(index_.size(), top_last * INDEX_STRIDE);
  prefetch_stretch(index_.data() + search.first, index_.data() + search.last);
  return search;
}

void SortedIndex::narrow_search(std::span<const AddressRef> refs, Search& search) const {
  narrow(index_, search.head, search.first, search.last);
  // From here the bounds count references. Sample s covers references s * 32 up to the next
  // sample, and the last stretch is cut at the indexed prefix.
  search.first *= INDEX_STRIDE;
  search.last = std::min(indexed_, search.last * INDEX_STRIDE);
  // A probe equal to no sample leaves at most 32 references. Many equal heads can leave far more,
  // and past 128 a binary search would skip most of the lines fetched.
  if (search.last - search.first <= 4 * INDEX_STRIDE) {
    prefetch_stretch(refs.data() + search.first, refs.data() + search.last);
  }
}

bool SortedIndex::finish_search(std::span<const AddressRef> refs,
                                const std::vector<ByteArena>& arenas, const Search& search) {
  const auto begin = refs.begin() + static_cast<std::ptrdiff_t>(search.first);
  const auto end = refs.begin() + static_cast<std::ptrdiff_t>(search.last);
  const std::uint64_t key = search.head.key;
  const std::uint64_t key2 = search.head.next;
  auto it = std::lower_bound(begin, end, search.address,
                             [&](const AddressRef& ref, std::string_view address) {
                               return compare(arenas, ref, key, key2, address) < 0;
                             });
  // lower_bound stops at the first reference not below the address, which may be a larger one or
  // the end, so the end is ruled out before the reference is read and compared.
  return it != end && compare(arenas, *it, key, key2, search.address) == 0;
}

bool SortedIndex::contains(std::span<const AddressRef> refs, const std::vector<ByteArena>& arenas,
                           std::string_view address, std::size_t prefix) const {
  Search search = start_search(refs.size(), address, prefix);
  // Without the index the bounds are already references, and narrowing would wrongly treat them as
  // positions in index_.
  if (indexed_for(refs.size(), prefix)) narrow_search(refs, search);
  return finish_search(refs, arenas, search);
}

void SortedIndex::contains_each(std::span<const AddressRef> refs,
                                const std::vector<ByteArena>& arenas,
                                const std::string_view* addresses, std::size_t n,
                                std::size_t prefix, bool* found) const {
  if (!indexed_for(refs.size(), prefix)) {
    for (std::size_t i = 0; i < n; ++i) found[i] = contains(refs, arenas, addresses[i], prefix);
    return;
  }
  constexpr std::size_t GROUP = 32;
  Search searches[GROUP];
  for (std::size_t at = 0; at < n; at += GROUP) {
    const std::size_t m = std::min(GROUP, n - at);
    // Each loop finishes one step for the whole group before the next begins, which gives the
    // fetches time to arrive. Seventy addresses go as groups of 32, 32 and 6.
    for (std::size_t i = 0; i < m; ++i) {
      searches[i] = start_search(refs.size(), addresses[at + i], prefix);
    }
    for (std::size_t i = 0; i < m; ++i) narrow_search(refs, searches[i]);
    for (std::size_t i = 0; i < m; ++i) found[at + i] = finish_search(refs, arenas, searches[i]);
  }
}

}  // namespace corvane
