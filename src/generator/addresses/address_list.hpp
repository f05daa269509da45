#pragma once
// Compact storage for millions of addresses: a list of 24-byte references (see
// address_arena.hpp) over the arenas that hold the bytes after each address's head. Sorting,
// removing repeats and searching compare the keys and almost never read the arenas.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generator/addresses/address_arena.hpp"
#include "generator/addresses/fingerprint_index.hpp"
#include "generator/addresses/sorted_index.hpp"
#include "generator/names/name_list.hpp"

namespace corvane {

// Leaves trivially constructible elements uninitialised on resize: the chunk workers write
// every reference themselves, each on its own part, so zeroing them first would only add a
// serial pass over the whole array.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using AddressRefs = std::vector<AddressRef, UninitialisedAllocator<AddressRef>>;

class AddressList {
 public:
  static constexpr std::size_t MAX_ARENAS = address_arena::MAX_ARENAS;
  static constexpr std::uint64_t MAX_ARENA_BYTES = address_arena::MAX_ARENA_BYTES;
  static constexpr std::size_t HEAD_BYTES = address_arena::HEAD_BYTES;
  static constexpr std::uint64_t LENGTH_BITS = address_arena::LENGTH_BITS;
  static constexpr std::uint64_t OFFSET_BITS = address_arena::OFFSET_BITS;
  static constexpr std::size_t STAGE_SLACK = address_arena::STAGE_SLACK;

  AddressList() = default;
  // A list whose references will be written by chunk workers: `arena_count` arenas and room
  // for `ref_capacity` references.
  AddressList(std::size_t arena_count, std::size_t ref_capacity);

  std::size_t size() const { return refs_.size(); }
  bool empty() const { return refs_.empty(); }
  std::string operator[](std::size_t i) const { return text(refs_[i]); }

  // Appends an address, stored in a trailing arena of its own (created on first use).
  void push_back(std::string_view address);
  // The same, with the names it was made from, for a list that carries them.
  void push_back(std::string_view address, NameIds names) {
    push_back(address);
    attach_names(arenas_[extra_arena_], names);
  }
  // The names an address carries: their numbers and, for each that is NameIds::MADE, how the
  // name shows (views into the arena).
  struct CarriedNames {
    NameIds ids;
    std::string_view first_made;
    std::string_view last_made;
  };
  void push_back(std::string_view address, const CarriedNames& names) {
    push_back(address);
    attach_names(arenas_[extra_arena_], names);
  }

  // Whether every address is followed in its arena by the names it was made from (8 bytes
  // more an address), for output that shows them. Set before any address is stored.
  bool carries_names() const { return carries_names_; }
  void set_carries_names(bool carries) { carries_names_ = carries; }
  // Stores the names of the address just stored in `arena` right after its bytes.
  static void attach_names(ByteArena& arena, NameIds names) {
    std::memcpy(arena.prepare(sizeof names), &names, sizeof names);
    arena.commit(sizeof names);
  }
  // The same with made names: after the numbers, each MADE side's display form, as one byte
  // of length and the bytes (a made name is at most a few dozen bytes).
  static void attach_names(ByteArena& arena, const CarriedNames& names);
  NameIds names(const AddressRef& ref) const {
    NameIds ids;
    std::memcpy(&ids, names_data(ref), sizeof ids);
    return ids;
  }
  CarriedNames carried_names(const AddressRef& ref) const;
  // Makes room for `n` more push_backs that move neither the references already here nor their
  // bytes (later addresses go to an arena of their own), so that other threads can read those
  // meanwhile.
  void prepare_appends(std::size_t n);

  // Copies the bytes of the listed addresses (and the names they carry) into one new arena,
  // in list order, and frees the arenas they were in: for a list that dropped most of what its
  // arenas hold. The references keep their order; positions change.
  void compact();

  // Moves the arenas of `other` here and appends, in order, those of its references whose
  // `keep` entry is set; their bytes stay where they are. Returns false, changing nothing, when
  // there would be more arenas than references can name.
  bool adopt(AddressList&& other, const std::vector<std::uint8_t>& keep);
  // Appends copies of those references of `other` whose `keep` entry is set, in order, with
  // the names they carry: for a list that keeps few of what its arenas hold. The copies are
  // made on the pool, a stretch of `other` each into an arena of its own that this list keeps
  // for such copies, so that their fetches of scattered bytes overlap.
  void append_copies(const AddressList& other, const std::vector<std::uint8_t>& keep);

  // Appends `n` addresses, address(i) in order with names(i) where the list carries names,
  // copied on the pool into the arenas append_copies keeps: for a list that other threads
  // read meanwhile, as push_back. The views must stay valid for the call.
  void append_each(std::size_t n, const std::function<std::string_view(std::size_t)>& address,
                   const std::function<NameIds(std::size_t)>& names);

  AddressRefs& refs() { return refs_; }
  const AddressRefs& refs() const { return refs_; }
  ByteArena& arena(std::size_t i) { return arenas_[i]; }
  std::size_t arena_count() const { return arenas_.size(); }

  // The address's length (up to 65534; larger ones are read from the arena by `tail`) and
  // the bytes after its head. These reads are inline: the writers make them for every address.
  static std::size_t length(const AddressRef& ref) { return address_arena::length(ref); }
  // The full length, given the address's tail.
  static std::size_t full_length(const AddressRef& ref, std::string_view rest) {
    return address_arena::full_length(ref, rest);
  }
  std::string_view tail(const AddressRef& ref) const { return address_arena::tail(arenas_, ref); }
  std::string text(const AddressRef& ref) const;
  // Writes the address at `out` (room for length(ref) bytes); returns the end.
  char* copy_to(const AddressRef& ref, char* out) const {
    const std::string_view rest = tail(ref);
    const std::uint64_t be[2] = {__builtin_bswap64(ref.key), __builtin_bswap64(ref.key2)};
    if (rest.empty()) {
      const std::size_t head = std::min<std::size_t>(length(ref), HEAD_BYTES);
      std::memcpy(out, be, head);
      return out + head;
    }
    std::memcpy(out, be, HEAD_BYTES);
    std::memcpy(out + HEAD_BYTES, rest.data(), rest.size());
    return out + HEAD_BYTES + rest.size();
  }
  // Where the tail lives, for prefetching.
  const char* tail_data(const AddressRef& ref) const {
    return address_arena::tail_data(arenas_, ref);
  }

  // See address_arena::store_staged.
  static AddressRef store_staged(ByteArena& arena, std::size_t arena_index, const char* bytes,
                                 std::size_t length) {
    return address_arena::store_staged(arena, arena_index, bytes, length);
  }

  // Sorts the references by the bytes of their addresses (the shorter of a prefix pair
  // first); with `tie_by_position`, equal addresses keep their order of position (arena,
  // then offset), so that the first of each comes first.
  void sort_by_address(bool tie_by_position = false);
  // Both at once: sorts by address and keeps one of each address, the first by position
  // when `keep_first` is set.
  void sort_unique(bool keep_first);
  // Indexes the first `prefix` references (sorted by address) for the searches below (see
  // SortedIndex).
  void build_index(std::size_t prefix) {
    fingerprints_.clear();
    index_.build(refs_, prefix);
  }
  // Drops the repeats without sorting: of each address the first by position stays, the rest
  // keep their order. What stays is indexed for the searches below by fingerprint (see
  // FingerprintIndex). The references must be in order of position, as the chunks leave them.
  void unique_in_order();
  // Whether the searches below go by fingerprint (unique_in_order), the kept part unsorted.
  bool indexed_by_fingerprint() const { return fingerprints_.prefix() != 0; }
  // The prefix the searches below cover: the sorted part, or the part indexed by fingerprint,
  // when addresses were appended after it.
  std::size_t indexed_prefix() const {
    return indexed_by_fingerprint() ? fingerprints_.prefix() : index_.prefix();
  }
  // Exact membership among the first `prefix` references: the part unique_in_order indexed
  // (`prefix` is then that part's size), or else references sorted by address (and indexed by
  // build_index with the same prefix, if at all).
  bool kept_contains(std::string_view address, std::size_t prefix) const {
    if (indexed_by_fingerprint()) return fingerprints_.contains(refs_, arenas_, address);
    return index_.contains(refs_, arenas_, address, prefix);
  }
  // The same for each of `n` addresses (at most 64), into found[i], with the searches
  // interleaved.
  void kept_contains_each(const std::string_view* addresses, std::size_t n, std::size_t prefix,
                          bool* found) const {
    if (indexed_by_fingerprint()) {
      fingerprints_.contains_each(refs_, arenas_, addresses, n, found);
    } else {
      index_.contains_each(refs_, arenas_, addresses, n, prefix, found);
    }
  }

 private:
  // Where the names of `ref` are stored: after its tail, or after the one byte an address of
  // at most 16 bytes takes in its arena all the same.
  const char* names_data(const AddressRef& ref) const {
    const std::string_view rest = tail(ref);
    return rest.data() + (rest.empty() ? 1 : rest.size());
  }
  // Starts the arena that later push_backs append to.
  void start_extra_arena();
  // Copies the addresses of `source` referenced by from[first, last), those whose `keep` flag
  // is set (every one where `keep` is null), into arena `index` of this list, their new
  // references from `out` on. `out` may be `from + first`: each is read before it is written.
  void copy_stretch(const AddressList& source, const AddressRef* from, const std::uint8_t* keep,
                    std::size_t first, std::size_t last, std::size_t index, AddressRef* out);
  void sort_impl(bool tie_by_position, bool drop_repeats);
  std::vector<ByteArena> arenas_;
  AddressRefs refs_;
  SortedIndex index_;
  FingerprintIndex fingerprints_;
  std::size_t extra_arena_ = SIZE_MAX;
  // The first of the COPY_WAYS arenas append_copies fills (SIZE_MAX: none yet).
  std::size_t copy_arenas_ = SIZE_MAX;
  bool carries_names_ = false;
};

}  // namespace corvane
