#pragma once
// Where the bytes of stored addresses live. An address is held by a 24-byte reference: its
// first sixteen bytes (its head) as two big-endian keys, and one word packing its arena, the
// offset of the rest of its bytes in that arena, and its length. An arena (one per parallel
// chunk, plus one for addresses appended later) holds only the bytes after the sixteenth, and
// at least one byte for every address, so that offsets tell positions apart: references
// ordered by their word are in order of position (arena, then offset). The last arena number
// is never stored, which leaves a word free to mark a dropped reference.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace corvane {

// A growable byte buffer whose spare capacity costs no memory until written.
// A cache line each: the chunks on different threads each fill an arena of the same vector,
// and arenas that shared a line had every store of one wait for the line from another core.
class alignas(64) ByteArena {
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

// Storing an address in an arena and reading it back through its reference.
namespace address_arena {

inline constexpr std::size_t MAX_ARENAS = 4096;
inline constexpr std::uint64_t MAX_ARENA_BYTES = std::uint64_t{1} << 36;
inline constexpr std::size_t HEAD_BYTES = 16;  // held in the keys
inline constexpr std::size_t KEY_BYTES = 8;
// Bits of the reference word for the stored length and the offset; the arena takes the rest.
inline constexpr std::uint64_t LENGTH_BITS = 16;
inline constexpr std::uint64_t OFFSET_BITS = 36;
// A stored length of LONG_LENGTH: the real length sits in the 8 bytes before the rest.
inline constexpr std::uint64_t LONG_LENGTH = 0xFFFF;
// Room past the end of a staged address (see store_staged).
inline constexpr std::size_t STAGE_SLACK = 32;

// The reference word: arena, offset of the rest, stored length.
inline std::uint64_t pack(std::size_t arena_index, std::uint64_t offset, std::uint64_t length) {
  return (static_cast<std::uint64_t>(arena_index) << (LENGTH_BITS + OFFSET_BITS)) |
         (offset << LENGTH_BITS) | length;
}
inline std::size_t arena_of(std::uint64_t packed) {
  return static_cast<std::size_t>(packed >> (LENGTH_BITS + OFFSET_BITS));
}
inline std::size_t offset_of(std::uint64_t packed) {
  return static_cast<std::size_t>((packed >> LENGTH_BITS) &
                                  ((std::uint64_t{1} << OFFSET_BITS) - 1));
}

// The address's length (up to 65534; larger ones are read from the arena by `tail`).
inline std::size_t length(const AddressRef& ref) {
  return static_cast<std::size_t>(ref.packed & LONG_LENGTH);
}
// The full length, given the address's tail.
inline std::size_t full_length(const AddressRef& ref, std::string_view rest) {
  return rest.empty() ? length(ref) : rest.size() + HEAD_BYTES;
}
// Where the tail lives, for prefetching.
inline const char* tail_data(const std::vector<ByteArena>& arenas, const AddressRef& ref) {
  return arenas[arena_of(ref.packed)].data() + offset_of(ref.packed);
}
// The bytes after the address's head.
inline std::string_view tail(const std::vector<ByteArena>& arenas, const AddressRef& ref) {
  const char* data = tail_data(arenas, ref);
  std::size_t size = length(ref);
  if (size == LONG_LENGTH) {
    std::uint64_t real;
    std::memcpy(&real, data - 8, 8);
    size = static_cast<std::size_t>(real);
  }
  return {data, size > HEAD_BYTES ? size - HEAD_BYTES : 0};
}

// Bytes 0..7 of an address as a key: big-endian, zero-padded.
inline std::uint64_t key_of(std::string_view address) {
  if (address.size() >= KEY_BYTES) {
    std::uint64_t v;
    std::memcpy(&v, address.data(), 8);
    return __builtin_bswap64(v);
  }
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < KEY_BYTES; ++i) {
    key = (key << 8) | (i < address.size() ? static_cast<unsigned char>(address[i]) : 0u);
  }
  return key;
}
// Bytes 8..15 of an address as its second key.
inline std::uint64_t key2_of(std::string_view address) {
  return address.size() > KEY_BYTES ? key_of(address.substr(KEY_BYTES)) : 0;
}

// The order of addresses is that of their bytes, the shorter of a prefix pair first.
inline int compare_views(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n != 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}
inline int compare_lengths(std::size_t a, std::size_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
// The order of two references by their heads (the first 16 bytes) alone, and their equality.
inline bool head_less(const AddressRef& a, const AddressRef& b) {
  return a.key < b.key || (a.key == b.key && a.key2 < b.key2);
}
inline bool head_equal(const AddressRef& a, const AddressRef& b) {
  return a.key == b.key && a.key2 == b.key2;
}

// Takes the `length` bytes just written (not committed) at the end of arena `arena_index` as
// an address: keeps its first bytes in the keys, moves the rest into place and commits them.
AddressRef take(ByteArena& arena, std::size_t arena_index, std::size_t length);

// Stores an address built outside the arena, at `bytes`: `length` bytes, zeros after them up
// to the sixteenth byte, and readable for HEAD_BYTES + STAGE_SLACK bytes and for STAGE_SLACK
// bytes past the end. Keeps its head in the keys and appends the rest to arena `arena_index`.
inline AddressRef store_staged(ByteArena& arena, std::size_t arena_index, const char* bytes,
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

}  // namespace address_arena

}  // namespace corvane
