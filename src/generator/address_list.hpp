#pragma once
// Compact storage for millions of addresses: the bytes live in a few large arenas (one per
// parallel chunk, plus one for addresses appended later), and the list itself is an array of
// 16-byte references: the first eight bytes of the address as a big-endian key, and the
// address's arena, offset and length packed in one word. Sorting and removing repeats move
// only the references; the key settles most comparisons without touching the arenas.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace corvane {

// A growable byte buffer whose spare capacity costs no memory until written (large blocks
// come from mmap and grow with mremap).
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
  void append(std::string_view bytes) {
    std::memcpy(prepare(bytes.size()), bytes.data(), bytes.size());
    commit(bytes.size());
  }
  void truncate(std::size_t size) { size_ = size; }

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
  std::uint64_t key;     // first 8 bytes, big-endian, zero-padded
  std::uint64_t packed;  // arena (12 bits) | offset (36 bits) | length (16 bits)
};

class AddressList {
 public:
  static constexpr std::size_t MAX_ARENAS = 4096;
  static constexpr std::uint64_t MAX_ARENA_BYTES = std::uint64_t{1} << 36;

  AddressList() = default;
  // A list whose references will be written by chunk workers: `arena_count` arenas and room
  // for `ref_capacity` references.
  AddressList(std::size_t arena_count, std::size_t ref_capacity);

  std::size_t size() const { return refs_.size(); }
  bool empty() const { return refs_.empty(); }
  std::string_view operator[](std::size_t i) const { return view(refs_[i]); }

  // Appends an address in a new trailing arena of its own (created on first use).
  void push_back(std::string_view address);

  std::vector<AddressRef>& refs() { return refs_; }
  const std::vector<AddressRef>& refs() const { return refs_; }
  ByteArena& arena(std::size_t i) { return arenas_[i]; }
  std::size_t arena_count() const { return arenas_.size(); }

  std::string_view view(const AddressRef& ref) const;

  // Writes `address` at the end of arena `arena` and returns its reference. The caller
  // must keep every arena below MAX_ARENA_BYTES (addresses longer than 65534 bytes carry an
  // 8-byte length header).
  static AddressRef store(ByteArena& arena, std::size_t arena_index, std::string_view address);
  // The reference for the `length` bytes just committed at `offset` of arena `arena_index`.
  static AddressRef make_ref(ByteArena& arena, std::size_t arena_index, std::size_t offset,
                             std::size_t length);

  // Sorts the references by the bytes of their addresses (the shorter of a prefix pair
  // first); with `tie_by_position`, equal addresses keep their order of position (arena,
  // then offset), so that the first of each comes first.
  void sort_by_address(bool tie_by_position = false);
  // After sort_by_address: removes every entry equal to the one before it.
  void remove_adjacent_repeats();
  // Both at once, cheaper: sorts by address and keeps one of each address, the first by
  // position when `keep_first` is set.
  void sort_unique(bool keep_first);
  // Exact membership among the first `prefix` references, which must be sorted by address.
  bool sorted_contains(std::string_view address, std::size_t prefix) const;
  // Puts the first `prefix` references back in order of position: chunk order.
  void sort_by_position(std::size_t prefix);

  static std::uint64_t key_of(std::string_view address);

 private:
  void sort_impl(bool tie_by_position, bool drop_repeats);

  std::vector<ByteArena> arenas_;
  std::vector<AddressRef> refs_;
  std::size_t extra_arena_ = SIZE_MAX;
};

}  // namespace corvane
