#include "generator/addresses/address_arena.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "generator/base/system_memory.hpp"

namespace corvane {

ByteArena::~ByteArena() { std::free(data_); }

ByteArena::ByteArena(ByteArena&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
}

ByteArena& ByteArena::operator=(ByteArena&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  return *this;
}

void ByteArena::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // realloc of a large block remaps its pages instead of copying them.
  void* p = std::realloc(data_, capacity);
  if (p == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(p);
  capacity_ = capacity;
  advise_huge_pages(data_, capacity_);
}

void ByteArena::grow(std::size_t n) {
  const std::size_t needed = size_ + n;
  if (needed < size_) throw std::bad_alloc();
  reserve(std::max(needed, capacity_ + capacity_ / 2 + 4096));
}

namespace address_arena {

AddressRef take(ByteArena& arena, std::size_t arena_index, std::size_t length) {
  char* start = arena.data() + arena.size();
  const std::string_view address(start, length);
  const std::uint64_t key = key_of(address);
  const std::uint64_t key2 = key2_of(address);
  std::size_t offset = arena.size();
  std::uint64_t stored_length = length;
  if (length >= LONG_LENGTH) {
    // Rare: the head's own bytes make room for the real length just before the rest.
    const std::uint64_t real = length;
    std::memcpy(start + HEAD_BYTES - 8, &real, 8);
    offset += HEAD_BYTES;
    arena.commit(length);
    stored_length = LONG_LENGTH;
  } else if (length > HEAD_BYTES) {
    std::memmove(start, start + HEAD_BYTES, length - HEAD_BYTES);
    arena.commit(length - HEAD_BYTES);
  } else {
    // Nothing to keep, but every address takes a byte so that offsets tell positions apart.
    arena.commit(1);
  }
  if (offset + length > MAX_ARENA_BYTES || arena_index >= MAX_ARENAS - 1) throw std::bad_alloc();
  return {key, key2, pack(arena_index, offset, stored_length)};
}

}  // namespace address_arena

}  // namespace corvane
