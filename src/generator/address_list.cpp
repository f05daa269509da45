#include "generator/address_list.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "generator/parallel_for.hpp"

namespace corvane {

namespace {

constexpr std::uint64_t LENGTH_BITS = AddressList::LENGTH_BITS;
constexpr std::uint64_t OFFSET_BITS = AddressList::OFFSET_BITS;
constexpr std::uint64_t LONG_LENGTH = 0xFFFF;  // the real length sits in 8 bytes before
// Marks a dropped reference: the last arena number is never used.
constexpr std::uint64_t TOMBSTONE = ~std::uint64_t{0};
constexpr std::size_t KEY = 8;
constexpr std::size_t HEAD = AddressList::HEAD_BYTES;

std::size_t ref_arena(std::uint64_t packed) {
  return static_cast<std::size_t>(packed >> (LENGTH_BITS + OFFSET_BITS));
}
std::size_t ref_offset(std::uint64_t packed) {
  return static_cast<std::size_t>((packed >> LENGTH_BITS) &
                                  ((std::uint64_t{1} << OFFSET_BITS) - 1));
}

int compare_views(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n != 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

int compare_lengths(std::size_t a, std::size_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

std::uint64_t load64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Bytes 8..15 of an address as its second key.
std::uint64_t key2_of(std::string_view address) {
  return address.size() > KEY ? AddressList::key_of(address.substr(KEY)) : 0;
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
  if (address.size() >= KEY) return __builtin_bswap64(load64(address.data()));
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < KEY; ++i) {
    key = (key << 8) | (i < address.size() ? static_cast<unsigned char>(address[i]) : 0u);
  }
  return key;
}

AddressRef AddressList::take(ByteArena& arena, std::size_t arena_index, std::size_t length) {
  char* start = arena.data() + arena.size();
  const std::string_view address(start, length);
  const std::uint64_t key = key_of(address);
  const std::uint64_t key2 = key2_of(address);
  std::size_t offset = arena.size();
  std::uint64_t stored_length = length;
  if (length >= LONG_LENGTH) {
    // Rare: the head's own bytes make room for the real length just before the rest.
    const std::uint64_t real = length;
    std::memcpy(start + HEAD - 8, &real, 8);
    offset += HEAD;
    arena.commit(length);
    stored_length = LONG_LENGTH;
  } else if (length > HEAD) {
    std::memmove(start, start + HEAD, length - HEAD);
    arena.commit(length - HEAD);
  } else {
    // Nothing to keep, but every address takes a byte so that offsets tell positions apart.
    arena.commit(1);
  }
  if (offset + length > MAX_ARENA_BYTES || arena_index >= MAX_ARENAS - 1) throw std::bad_alloc();
  return {key, key2, pack(arena_index, offset, stored_length)};
}

std::size_t AddressList::length(const AddressRef& ref) {
  return static_cast<std::size_t>(ref.packed & LONG_LENGTH);
}

const char* AddressList::tail_data(const AddressRef& ref) const {
  return arenas_[ref_arena(ref.packed)].data() + ref_offset(ref.packed);
}

std::string_view AddressList::tail(const AddressRef& ref) const {
  const char* data = tail_data(ref);
  std::size_t size = length(ref);
  if (size == LONG_LENGTH) {
    std::uint64_t real;
    std::memcpy(&real, data - 8, 8);
    size = static_cast<std::size_t>(real);
  }
  return {data, size > HEAD ? size - HEAD : 0};
}

char* AddressList::copy_to(const AddressRef& ref, char* out) const {
  const std::string_view rest = tail(ref);
  const std::size_t head = rest.empty() ? std::min<std::size_t>(length(ref), HEAD) : HEAD;
  const std::uint64_t be[2] = {__builtin_bswap64(ref.key), __builtin_bswap64(ref.key2)};
  std::memcpy(out, be, head);
  if (!rest.empty()) std::memcpy(out + head, rest.data(), rest.size());
  return out + head + rest.size();
}

std::string AddressList::text(const AddressRef& ref) const {
  std::string out(tail(ref).size() + HEAD, '\0');
  out.resize(static_cast<std::size_t>(copy_to(ref, out.data()) - out.data()));
  return out;
}

void AddressList::start_extra_arena() {
  extra_arena_ = arenas_.size();
  arenas_.emplace_back();
}

void AddressList::prepare_appends(std::size_t n) {
  // A fresh arena: growing it moves no byte of the addresses already here.
  start_extra_arena();
  if (refs_.capacity() - refs_.size() < n) refs_.reserve(refs_.size() + n);
}

bool AddressList::adopt(AddressList&& other, const std::vector<std::uint8_t>& keep) {
  // The last arena number is left to store_staged's own rule.
  if (arenas_.size() + other.arenas_.size() > MAX_ARENAS - 1) return false;
  const std::uint64_t base = arenas_.size();
  for (ByteArena& arena : other.arenas_) arenas_.push_back(std::move(arena));
  constexpr std::uint64_t ARENA_SHIFT = LENGTH_BITS + OFFSET_BITS;
  constexpr std::uint64_t PLACE_MASK = (std::uint64_t{1} << ARENA_SHIFT) - 1;
  for (std::size_t i = 0; i < other.refs_.size(); ++i) {
    if (!keep[i]) continue;
    AddressRef ref = other.refs_[i];
    ref.packed = (ref.packed & PLACE_MASK) | (((ref.packed >> ARENA_SHIFT) + base) << ARENA_SHIFT);
    refs_.push_back(ref);
  }
  other = AddressList();
  return true;
}

void AddressList::push_back(std::string_view address) {
  if (extra_arena_ == SIZE_MAX) start_extra_arena();
  ByteArena& arena = arenas_[extra_arena_];
  char* at = arena.prepare(std::max<std::size_t>(address.size(), 1));
  if (!address.empty()) std::memcpy(at, address.data(), address.size());
  refs_.push_back(take(arena, extra_arena_, address.size()));
}

std::size_t AddressList::full_length(const AddressRef& ref, std::string_view rest) {
  return rest.empty() ? length(ref) : rest.size() + HEAD;
}

int AddressList::compare(const AddressRef& ref, std::uint64_t key, std::uint64_t key2,
                         std::string_view address) const {
  if (ref.key != key) return ref.key < key ? -1 : 1;
  if (ref.key2 != key2) return ref.key2 < key2 ? -1 : 1;
  const std::string_view rest = tail(ref);
  const std::size_t ref_length = full_length(ref, rest);
  // Equal heads, zero padding included: a side of at most 16 bytes is a prefix of the other.
  if (ref_length <= HEAD || address.size() <= HEAD) {
    return compare_lengths(ref_length, address.size());
  }
  return compare_views(rest, address.substr(HEAD));
}

void AddressList::sort_by_address(bool tie_by_position) { sort_impl(tie_by_position, false); }

void AddressList::sort_unique(bool keep_first) { sort_impl(keep_first, true); }

namespace {

struct Deep {
  AddressRef ref;
  std::string_view rest;
  std::size_t length;
  std::uint64_t rest_key;  // the rest's first eight bytes, as key_of makes them
};

// A function object, not a function, so that the sorts inline the comparison.
struct HeadLess {
  bool operator()(const AddressRef& a, const AddressRef& b) const {
    return a.key < b.key || (a.key == b.key && a.key2 < b.key2);
  }
};

bool head_equal(const AddressRef& a, const AddressRef& b) {
  return a.key == b.key && a.key2 == b.key2;
}

// Order of two addresses whose heads are equal, by the bytes after them.
int compare_rests(const Deep& a, const Deep& b) {
  // Equal through byte 16, zero padding included: if one ends there, it is a prefix of the
  // other.
  if (a.length <= HEAD || b.length <= HEAD) return compare_lengths(a.length, b.length);
  // Zero padding orders like the end of a shorter rest; only equal keys need the bytes.
  if (a.rest_key != b.rest_key) return a.rest_key < b.rest_key ? -1 : 1;
  return compare_views(a.rest, b.rest);
}

// Orders a run of equal heads by the rest of the bytes, marking repeats when asked.
void sort_run(const AddressList& list, AddressRef* a, std::size_t n, bool tie_by_position,
              bool drop_repeats, std::vector<Deep>& deep) {
  deep.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view rest = list.tail(a[i]);
    deep.push_back({a[i], rest, AddressList::full_length(a[i], rest), AddressList::key_of(rest)});
  }
  std::sort(deep.begin(), deep.end(), [&](const Deep& x, const Deep& y) {
    const int c = compare_rests(x, y);
    if (c != 0 || !tie_by_position) return c < 0;
    return x.ref.packed < y.ref.packed;
  });
  for (std::size_t i = 0; i < n; ++i) {
    a[i] = deep[i].ref;
    if (drop_repeats && i > 0 && compare_rests(deep[i], deep[i - 1]) == 0) {
      a[i].packed = TOMBSTONE;
    }
  }
}

}  // namespace

void AddressList::sort_impl(bool tie_by_position, bool drop_repeats) {
  if (refs_.size() < 2) return;
  // First by the heads alone: comparisons that never touch the arenas.
  sort_range(refs_.begin(), refs_.end(), HeadLess{});
  // Then each run of equal heads by the bytes after them. Such runs are short and few:
  // mostly repeats.
  const std::size_t n = refs_.size();
  const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(n / 65536, 256));
  for_each_index(parts, [&](std::size_t part) {
    // A part starts at the first run that begins inside it.
    auto boundary = [&](std::size_t p) {
      std::size_t i = n * p / parts;
      while (i > 0 && i < n && head_equal(refs_[i], refs_[i - 1])) ++i;
      return i;
    };
    const std::size_t begin = boundary(part);
    const std::size_t end = boundary(part + 1);
    std::vector<Deep> deep;
    for (std::size_t i = begin; i < end;) {
      std::size_t j = i + 1;
      while (j < n && head_equal(refs_[j], refs_[i])) ++j;
      if (j - i > 1) sort_run(*this, refs_.data() + i, j - i, tie_by_position, drop_repeats, deep);
      i = j;
    }
  });
  if (drop_repeats) {
    std::erase_if(refs_, [](const AddressRef& ref) { return ref.packed == TOMBSTONE; });
  }
}

void AddressList::sort_by_position(std::size_t prefix) {
  const auto end = refs_.begin() + static_cast<std::ptrdiff_t>(std::min(prefix, refs_.size()));
  sort_range(refs_.begin(), end,
             [](const AddressRef& a, const AddressRef& b) { return a.packed < b.packed; });
}

void AddressList::build_index(std::size_t prefix) {
  prefix = std::min(prefix, refs_.size());
  index_.clear();
  index_.reserve(prefix / INDEX_STRIDE + 1);
  for (std::size_t i = 0; i < prefix; i += INDEX_STRIDE) {
    index_.push_back({refs_[i].key, refs_[i].key2});
  }
  top_.clear();
  for (std::size_t i = 0; i < index_.size(); i += INDEX_STRIDE) top_.push_back(index_[i]);
  indexed_ = prefix;
}

namespace {

// Starts fetching every cache line of a short stretch about to be binary-searched: the
// fetches then overlap instead of following one another.
template <class T>
void prefetch_stretch(const T* begin, const T* end) {
  const char* p = reinterpret_cast<const char*>(begin);
  const char* stop = reinterpret_cast<const char*>(end);
  for (; p < stop; p += 64) __builtin_prefetch(p);
}

}  // namespace

void AddressList::narrow(const std::vector<IndexEntry>& level, const IndexEntry& probe,
                         std::size_t& first, std::size_t& last) {
  // Entries before the one preceding the first sample not below the probe are smaller than
  // it; from the first sample above it on, all are larger.
  const auto begin = level.begin() + static_cast<std::ptrdiff_t>(first);
  const auto end = level.begin() + static_cast<std::ptrdiff_t>(last);
  const auto lo = std::lower_bound(begin, end, probe);
  const auto hi = std::upper_bound(lo, end, probe);
  const auto lo_at = static_cast<std::size_t>(lo - level.begin());
  first = lo_at > 0 ? lo_at - 1 : 0;
  last = static_cast<std::size_t>(hi - level.begin());
}

bool AddressList::indexed_for(std::size_t prefix) const {
  return indexed_ == std::min(prefix, refs_.size()) && !index_.empty();
}

AddressList::Search AddressList::start_search(std::string_view address, std::size_t prefix) const {
  Search search{address, {key_of(address), key2_of(address)}, 0, std::min(prefix, refs_.size())};
  if (!indexed_for(prefix)) return search;
  std::size_t top_first = 0;
  std::size_t top_last = top_.size();
  narrow(top_, search.head, top_first, top_last);
  // Samples from top entry t on are index entries from t * INDEX_STRIDE on.
  search.first = top_first * INDEX_STRIDE;
  search.last = std::min(index_.size(), top_last * INDEX_STRIDE);
  prefetch_stretch(index_.data() + search.first, index_.data() + search.last);
  return search;
}

void AddressList::narrow_search(Search& search) const {
  narrow(index_, search.head, search.first, search.last);
  search.first *= INDEX_STRIDE;
  search.last = std::min(indexed_, search.last * INDEX_STRIDE);
  if (search.last - search.first <= 4 * INDEX_STRIDE) {
    prefetch_stretch(refs_.data() + search.first, refs_.data() + search.last);
  }
}

bool AddressList::finish_search(const Search& search) const {
  const auto begin = refs_.begin() + static_cast<std::ptrdiff_t>(search.first);
  const auto end = refs_.begin() + static_cast<std::ptrdiff_t>(search.last);
  const std::uint64_t key = search.head.key;
  const std::uint64_t key2 = search.head.next;
  auto it = std::lower_bound(begin, end, search.address,
                             [&](const AddressRef& ref, std::string_view address) {
                               return compare(ref, key, key2, address) < 0;
                             });
  return it != end && compare(*it, key, key2, search.address) == 0;
}

bool AddressList::sorted_contains(std::string_view address, std::size_t prefix) const {
  Search search = start_search(address, prefix);
  if (indexed_for(prefix)) narrow_search(search);
  return finish_search(search);
}

void AddressList::sorted_contains_each(const std::string_view* addresses, std::size_t n,
                                       std::size_t prefix, bool* found) const {
  if (!indexed_for(prefix)) {
    for (std::size_t i = 0; i < n; ++i) found[i] = sorted_contains(addresses[i], prefix);
    return;
  }
  constexpr std::size_t GROUP = 32;
  Search searches[GROUP];
  for (std::size_t at = 0; at < n; at += GROUP) {
    const std::size_t m = std::min(GROUP, n - at);
    for (std::size_t i = 0; i < m; ++i) searches[i] = start_search(addresses[at + i], prefix);
    for (std::size_t i = 0; i < m; ++i) narrow_search(searches[i]);
    for (std::size_t i = 0; i < m; ++i) found[at + i] = finish_search(searches[i]);
  }
}

}  // namespace corvane
