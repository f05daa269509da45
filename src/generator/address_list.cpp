#include "generator/address_list.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace corvane {

namespace {

constexpr std::uint64_t LENGTH_BITS = 16;
constexpr std::uint64_t OFFSET_BITS = 36;
constexpr std::uint64_t LONG_LENGTH = 0xFFFF;  // the real length sits in 8 bytes before
// Marks a dropped reference: arena 4095 is never used (see MAX_ARENAS).
constexpr std::uint64_t TOMBSTONE = ~std::uint64_t{0};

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

// Large buffers are written once, front to back, and then read in random order: 2 MiB pages
// cut the page faults of the first touch and the TLB misses of the reads. Best effort.
void advise_huge_pages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t HUGE_PAGE = 2 * 1024 * 1024;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(HUGE_PAGE - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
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
  advise_huge_pages(data_, capacity_);
}

void ByteArena::grow(std::size_t n) {
  const std::size_t needed = size_ + n;
  if (needed < size_) throw std::bad_alloc();
  reserve(std::max(needed, capacity_ + capacity_ / 2 + 4096));
}

AddressList::AddressList(std::size_t arena_count, std::size_t ref_capacity)
    : arenas_(arena_count) {
  refs_.reserve(ref_capacity);
  advise_huge_pages(refs_.data(), ref_capacity * sizeof(AddressRef));
  refs_.resize(ref_capacity);
}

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
  if (offset + length > MAX_ARENA_BYTES || arena_index >= MAX_ARENAS - 1) throw std::bad_alloc();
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

void AddressList::sort_by_address(bool tie_by_position) { sort_impl(tie_by_position, false); }

void AddressList::sort_unique(bool keep_first) { sort_impl(keep_first, true); }

void AddressList::sort_impl(bool tie_by_position, bool drop_repeats) {
  if (refs_.size() < 2) return;
  // First by the 8-byte key alone: cheap comparisons that never touch the arenas.
  tbb::parallel_sort(refs_.begin(), refs_.end(),
                     [](const AddressRef& a, const AddressRef& b) { return a.key < b.key; });
  // Then each run of equal keys by the rest of the bytes. Runs are short, so one fetch of the
  // next eight bytes per address settles most of the order.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t i = 0; i < refs_.size();) {
    std::size_t j = i + 1;
    while (j < refs_.size() && refs_[j].key == refs_[i].key) ++j;
    if (j - i > 1) runs.emplace_back(i, j);
    i = j;
  }
  struct Deep {
    std::uint64_t key;  // bytes 8..15
    AddressRef ref;
    std::string_view text;
  };
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs.size(), 256),
                    [&](const tbb::blocked_range<std::size_t>& range) {
    std::vector<Deep> deep;
    for (std::size_t r = range.begin(); r != range.end(); ++r) {
      const auto [begin, end] = runs[r];
      deep.clear();
      for (std::size_t i = begin; i < end; ++i) {
        const std::string_view text = view(refs_[i]);
        deep.push_back({text.size() > 8 ? key_of(text.substr(8)) : 0, refs_[i], text});
      }
      std::sort(deep.begin(), deep.end(), [&](const Deep& a, const Deep& b) {
        if (a.key != b.key) return a.key < b.key;
        int c;
        if (a.text.size() <= 16 || b.text.size() <= 16) {
          // Equal through byte 16 and one ends there: it is a prefix of the other.
          c = a.text.size() < b.text.size() ? -1 : (a.text.size() > b.text.size() ? 1 : 0);
        } else {
          c = compare_views(a.text.substr(16), b.text.substr(16));
        }
        if (c != 0 || !tie_by_position) return c < 0;
        return a.ref.packed < b.ref.packed;
      });
      for (std::size_t i = 0; i < deep.size(); ++i) {
        const bool repeat = drop_repeats && i > 0 && deep[i].text == deep[i - 1].text;
        refs_[begin + i] = deep[i].ref;
        if (repeat) refs_[begin + i].packed = TOMBSTONE;
      }
    }
  });
  if (drop_repeats) {
    std::erase_if(refs_, [](const AddressRef& ref) { return ref.packed == TOMBSTONE; });
  }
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
