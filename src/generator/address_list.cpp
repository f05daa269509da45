#include "generator/address_list.hpp"

#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace corvane {

namespace {

constexpr std::uint64_t LENGTH_BITS = 16;
constexpr std::uint64_t OFFSET_BITS = 36;
constexpr std::uint64_t LONG_LENGTH = 0xFFFF;  // the real length sits in 8 bytes before

std::size_t ref_arena(std::uint64_t packed) {
  return static_cast<std::size_t>(packed >> (LENGTH_BITS + OFFSET_BITS));
}
std::size_t ref_offset(std::uint64_t packed) {
  return static_cast<std::size_t>((packed >> LENGTH_BITS) & ((std::uint64_t{1} << OFFSET_BITS) - 1));
}
std::size_t ref_length(std::uint64_t packed) {
  return static_cast<std::size_t>(packed & LONG_LENGTH);
}

int compare_views(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n != 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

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
}

void ByteArena::grow(std::size_t n) {
  const std::size_t needed = size_ + n;
  if (needed < size_) throw std::bad_alloc();
  reserve(std::max(needed, capacity_ + capacity_ / 2 + 4096));
}

AddressList::AddressList(std::size_t arena_count, std::size_t ref_capacity)
    : arenas_(arena_count), refs_(ref_capacity) {}

std::uint64_t AddressList::key_of(std::string_view address) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, address.data(), std::min<std::size_t>(8, address.size()));
  std::uint64_t key = 0;
  for (unsigned char b : bytes) key = (key << 8) | b;
  return key;
}

AddressRef AddressList::make_ref(ByteArena& arena, std::size_t arena_index, std::size_t offset,
                                 std::size_t length) {
  std::uint64_t stored_length = length;
  if (length >= LONG_LENGTH) {
    // Rare: move the address up to make room for its real length in front of it.
    char* base = arena.prepare(8) - length;
    std::memmove(base + 8, base, length);
    const std::uint64_t real = length;
    std::memcpy(base, &real, 8);
    arena.commit(8);
    offset += 8;
    stored_length = LONG_LENGTH;
  }
  if (offset + length > MAX_ARENA_BYTES || arena_index >= MAX_ARENAS) throw std::bad_alloc();
  const char* bytes = arena.data() + offset;
  return {key_of({bytes, length}),
          (static_cast<std::uint64_t>(arena_index) << (LENGTH_BITS + OFFSET_BITS)) |
              (static_cast<std::uint64_t>(offset) << LENGTH_BITS) | stored_length};
}

AddressRef AddressList::store(ByteArena& arena, std::size_t arena_index, std::string_view address) {
  const std::size_t offset = arena.size();
  arena.append(address);
  return make_ref(arena, arena_index, offset, address.size());
}

std::string_view AddressList::view(const AddressRef& ref) const {
  const ByteArena& arena = arenas_[ref_arena(ref.packed)];
  const std::size_t offset = ref_offset(ref.packed);
  std::size_t length = ref_length(ref.packed);
  if (length == LONG_LENGTH) {
    std::uint64_t real;
    std::memcpy(&real, arena.data() + offset - 8, 8);
    length = static_cast<std::size_t>(real);
  }
  return {arena.data() + offset, length};
}

void AddressList::push_back(std::string_view address) {
  if (extra_arena_ == SIZE_MAX) {
    extra_arena_ = arenas_.size();
    arenas_.emplace_back();
  }
  refs_.push_back(store(arenas_[extra_arena_], extra_arena_, address));
}

void AddressList::sort_by_address(bool tie_by_position) {
  if (refs_.size() < 2) return;
  tbb::parallel_sort(refs_.begin(), refs_.end(),
                     [this, tie_by_position](const AddressRef& a, const AddressRef& b) {
                       if (a.key != b.key) return a.key < b.key;
                       const int c = compare_views(view(a), view(b));
                       if (c != 0 || !tie_by_position) return c < 0;
                       return a.packed < b.packed;
                     });
}

void AddressList::remove_adjacent_repeats() {
  if (refs_.size() < 2) return;
  std::size_t out = 1;
  for (std::size_t i = 1; i < refs_.size(); ++i) {
    const AddressRef& prev = refs_[out - 1];
    const AddressRef& cur = refs_[i];
    if (cur.key == prev.key && view(cur) == view(prev)) continue;
    refs_[out++] = cur;
  }
  refs_.resize(out);
}

void AddressList::sort_by_position(std::size_t prefix) {
  const auto end = refs_.begin() + static_cast<std::ptrdiff_t>(std::min(prefix, refs_.size()));
  tbb::parallel_sort(refs_.begin(), end,
                     [](const AddressRef& a, const AddressRef& b) { return a.packed < b.packed; });
}

bool AddressList::sorted_contains(std::string_view address, std::size_t prefix) const {
  const std::uint64_t key = key_of(address);
  const auto end = refs_.begin() + static_cast<std::ptrdiff_t>(std::min(prefix, refs_.size()));
  auto it = std::lower_bound(refs_.begin(), end, address,
                             [&](const AddressRef& ref, std::string_view) {
                               if (ref.key != key) return ref.key < key;
                               return compare_views(view(ref), address) < 0;
                             });
  return it != end && it->key == key && view(*it) == address;
}

}  // namespace corvane
