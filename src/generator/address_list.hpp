#pragma once
// Compact storage for millions of addresses. Each address is a 24-byte reference: its first
// sixteen bytes as two big-endian keys, and one word packing its arena, the offset of the rest
// of its bytes in that arena, and its length. The arenas (one per parallel chunk, plus one for
// addresses appended later) hold only the bytes after the sixteenth, a few per address.
// Sorting, removing repeats and searching compare the keys and almost never read the arenas.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generator/system_memory.hpp"

namespace corvane {

// A growable byte buffer whose spare capacity costs no memory until written.
class ByteArena {
 public:
  ByteArena() = default;
  ~ByteArena();
  ByteArena(ByteArena&& other) noexcept;
  ByteArena& operator=(ByteArena&& other) noexcept;
  ByteArena(const ByteArena&) = delete;
  ByteArena& operator=(const ByteArena&) = delete;

  void reserve(std::size_t capacity);
  // Room for `n` more bytes at the end; returns where they go. Call `commit` afterwards.
  char* prepare(std::size_t n) {
    if (capacity_ - size_ < n) grow(n);
    return data_ + size_;
  }
  void commit(std::size_t n) { size_ += n; }

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void grow(std::size_t n);
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

struct AddressRef {
  std::uint64_t key;     // bytes 0..7, big-endian, zero-padded
  std::uint64_t key2;    // bytes 8..15, likewise
  std::uint64_t packed;  // arena (12 bits) | offset of the rest (36 bits) | length (16 bits)
};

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

// The first and the last name an address was made from, as numbers into the generator's name
// tables (see Generator::display_name); NO_NAME where it was made from none.
struct NameIds {
  static constexpr std::uint32_t NO_NAME = UINT32_MAX;
  std::uint32_t first = NO_NAME;
  std::uint32_t last = NO_NAME;
};

class AddressList {
 public:
  static constexpr std::size_t MAX_ARENAS = 4096;
  static constexpr std::uint64_t MAX_ARENA_BYTES = std::uint64_t{1} << 36;
  static constexpr std::size_t HEAD_BYTES = 16;  // held in the keys
  // Bits of the reference word for the stored length and the offset; the arena takes the rest.
  static constexpr std::uint64_t LENGTH_BITS = 16;
  static constexpr std::uint64_t OFFSET_BITS = 36;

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

  // Whether every address is followed in its arena by the names it was made from (8 bytes
  // more an address), for output that shows them. Set before any address is stored.
  bool carries_names() const { return carries_names_; }
  void set_carries_names(bool carries) { carries_names_ = carries; }
  // Stores the names of the address just stored in `arena` right after its bytes.
  static void attach_names(ByteArena& arena, NameIds names) {
    std::memcpy(arena.prepare(sizeof names), &names, sizeof names);
    arena.commit(sizeof names);
  }
  NameIds names(const AddressRef& ref) const {
    // An address of at most 16 bytes takes one byte of its arena all the same.
    const std::string_view rest = tail(ref);
    NameIds ids;
    std::memcpy(&ids, rest.data() + (rest.empty() ? 1 : rest.size()), sizeof ids);
    return ids;
  }
  // Makes room for `n` more push_backs that move neither the references already here nor their
  // bytes (later addresses go to an arena of their own), so that other threads can read those
  // meanwhile.
  void prepare_appends(std::size_t n);

  // Moves the arenas of `other` here and appends, in order, those of its references whose
  // `keep` entry is set; their bytes stay where they are. Returns false, changing nothing, when
  // there would be more arenas than references can name.
  bool adopt(AddressList&& other, const std::vector<std::uint8_t>& keep);

  AddressRefs& refs() { return refs_; }
  const AddressRefs& refs() const { return refs_; }
  ByteArena& arena(std::size_t i) { return arenas_[i]; }
  std::size_t arena_count() const { return arenas_.size(); }

  // The address's length (up to 65534; larger ones are read from the arena by `tail`) and
  // the bytes after its head.
  static std::size_t length(const AddressRef& ref);
  // The full length, given the address's tail.
  static std::size_t full_length(const AddressRef& ref, std::string_view rest);
  std::string_view tail(const AddressRef& ref) const;
  std::string text(const AddressRef& ref) const;
  // Writes the address at `out` (room for length(ref) bytes); returns the end.
  char* copy_to(const AddressRef& ref, char* out) const;
  // Where the tail lives, for prefetching.
  const char* tail_data(const AddressRef& ref) const;

  // Takes the `length` bytes just written (not committed) at the end of arena
  // `arena_index` as an address: keeps its first bytes in the keys, moves the rest into place
  // and commits them.
  static AddressRef take(ByteArena& arena, std::size_t arena_index, std::size_t length);
  // Stores an address built outside the arena, at `bytes`: `length` bytes, zeros after them up
  // to the sixteenth byte, and readable for HEAD_BYTES + STAGE_SLACK bytes and for STAGE_SLACK
  // bytes past the end. Keeps its head in the keys and appends the rest to arena
  // `arena_index`.
  static AddressRef store_staged(ByteArena& arena, std::size_t arena_index, const char* bytes,
                                 std::size_t length) {
    if (length > HEAD_BYTES + STAGE_SLACK || arena_index >= MAX_ARENAS - 1) [[unlikely]] {
      std::memcpy(arena.prepare(length), bytes, length);
      return take(arena, arena_index, length);
    }
    std::uint64_t key;
    std::uint64_t key2;
    std::memcpy(&key, bytes, 8);
    std::memcpy(&key2, bytes + 8, 8);
    const std::uint64_t offset = arena.size();
    // Every address takes at least a byte, so that offsets tell positions apart.
    const std::size_t rest = length > HEAD_BYTES ? length - HEAD_BYTES : 1;
    char* at = arena.prepare(STAGE_SLACK);
    std::memcpy(at, bytes + HEAD_BYTES, STAGE_SLACK);
    arena.commit(rest);
    if (offset + length > MAX_ARENA_BYTES) throw std::bad_alloc();
    return {__builtin_bswap64(key), __builtin_bswap64(key2), pack(arena_index, offset, length)};
  }
  // Room past the end of a staged address (see store_staged).
  static constexpr std::size_t STAGE_SLACK = 32;

  // Sorts the references by the bytes of their addresses (the shorter of a prefix pair
  // first); with `tie_by_position`, equal addresses keep their order of position (arena,
  // then offset), so that the first of each comes first.
  void sort_by_address(bool tie_by_position = false);
  // Both at once: sorts by address and keeps one of each address, the first by position
  // when `keep_first` is set.
  void sort_unique(bool keep_first);
  // Samples the heads of every INDEX_STRIDE-th of the first `prefix` references (sorted by
  // address), and every INDEX_STRIDE-th sample again, so that a search touches a small top
  // level that stays in cache and then one short stretch of samples and of references.
  void build_index(std::size_t prefix);
  // The prefix the index was last built for: the sorted part, when addresses were appended
  // after it.
  std::size_t indexed_prefix() const { return indexed_; }
  // Exact membership among the first `prefix` references, which must be sorted by address
  // (and indexed by build_index with the same prefix, if at all).
  bool sorted_contains(std::string_view address, std::size_t prefix) const;
  // The same for each of `n` addresses, into found[i]: the searches go step by step together,
  // each step fetching ahead for all of them, so that their cache misses overlap.
  void sorted_contains_each(const std::string_view* addresses, std::size_t n, std::size_t prefix,
                            bool* found) const;
  // Puts the first `prefix` references back in order of position: chunk order.
  void sort_by_position(std::size_t prefix);

  static std::uint64_t key_of(std::string_view address);

 private:
  // The reference word: arena, offset of the rest, stored length.
  static std::uint64_t pack(std::size_t arena_index, std::uint64_t offset, std::uint64_t length) {
    return (static_cast<std::uint64_t>(arena_index) << (LENGTH_BITS + OFFSET_BITS)) |
           (offset << LENGTH_BITS) | length;
  }
  // Starts the arena that later push_backs append to.
  void start_extra_arena();
  void sort_impl(bool tie_by_position, bool drop_repeats);
  int compare(const AddressRef& ref, std::uint64_t key, std::uint64_t key2,
              std::string_view address) const;

  std::vector<ByteArena> arenas_;
  AddressRefs refs_;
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
  // One search, in the steps that sorted_contains_each interleaves: each step narrows the
  // stretch of references that can hold the address and fetches the next level's stretch.
  struct Search {
    std::string_view address;
    IndexEntry head;
    std::size_t first;  // index entries, after the first step; references after the second
    std::size_t last;
  };
  Search start_search(std::string_view address, std::size_t prefix) const;
  void narrow_search(Search& search) const;
  bool finish_search(const Search& search) const;
  bool indexed_for(std::size_t prefix) const;
  std::vector<IndexEntry> index_;  // the heads of references 0, 32, 64, ...
  std::vector<IndexEntry> top_;    // the heads of index entries 0, 32, 64, ...
  std::size_t indexed_ = 0;
  std::size_t extra_arena_ = SIZE_MAX;
  bool carries_names_ = false;
};

}  // namespace corvane
