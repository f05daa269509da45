#include "generator/addresses/address_list.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "generator/base/parallel_for.hpp"
#include "generator/base/system_memory.hpp"

namespace corvane {

namespace {

using address_arena::compare_lengths;
using address_arena::compare_views;
using address_arena::HEAD_BYTES;
// Marks a dropped reference: the last arena number is never used.
constexpr std::uint64_t TOMBSTONE = ~std::uint64_t{0};

}  // namespace

AddressList::AddressList(std::size_t arena_count, std::size_t ref_capacity) : arenas_(arena_count) {
  refs_.reserve(ref_capacity);
  advise_huge_pages(refs_.data(), ref_capacity * sizeof(AddressRef));
  refs_.resize(ref_capacity);
}

std::string AddressList::text(const AddressRef& ref) const {
  std::string out(tail(ref).size() + HEAD_BYTES, '\0');
  out.resize(static_cast<std::size_t>(copy_to(ref, out.data()) - out.data()));
  return out;
}

void AddressList::start_extra_arena() {
  extra_arena_ = arenas_.size();
  arenas_.emplace_back();
}

void AddressList::prepare_appends(std::size_t n) {
  // Room for every arena a reference can name: later arenas (the top-up's rounds adopt their
  // own) then move none of those that hold the addresses already here.
  arenas_.reserve(MAX_ARENAS);
  // A fresh arena: growing it moves no byte of the addresses already here.
  start_extra_arena();
  if (refs_.capacity() - refs_.size() < n) refs_.reserve(refs_.size() + n);
}

bool AddressList::adopt(AddressList&& other, const std::vector<std::uint8_t>& keep) {
  // The last arena number is left to store_staged's own rule.
  if (arenas_.size() + other.arenas_.size() > MAX_ARENAS - 1) return false;
  const std::uint64_t base = arenas_.size();
  for (ByteArena& arena : other.arenas_) arenas_.push_back(std::move(arena));
  constexpr std::uint64_t ARENA_SHIFT = address_arena::LENGTH_BITS + address_arena::OFFSET_BITS;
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

namespace {
// Stretches append_copies cuts a list into, each copied into an arena of its own.
constexpr std::size_t COPY_WAYS = 16;
}  // namespace

void AddressList::append_copies(const AddressList& other, const std::vector<std::uint8_t>& keep) {
  if (copy_arenas_ == SIZE_MAX) {
    // The last arena number is left to store_staged's own rule.
    if (arenas_.size() + COPY_WAYS > MAX_ARENAS - 1) {
      for (std::size_t i = 0; i < other.refs_.size(); ++i) {
        if (!keep[i]) continue;
        const AddressRef& ref = other.refs_[i];
        if (carries_names_) {
          push_back(other.text(ref), other.carried_names(ref));
        } else {
          push_back(other.text(ref));
        }
      }
      return;
    }
    copy_arenas_ = arenas_.size();
    for (std::size_t k = 0; k < COPY_WAYS; ++k) arenas_.emplace_back();
  }
  const std::size_t n = other.refs_.size();
  std::array<std::size_t, COPY_WAYS + 1> at{};
  for_each_index(COPY_WAYS, [&](std::size_t k) {
    std::size_t kept = 0;
    for (std::size_t i = n * k / COPY_WAYS; i < n * (k + 1) / COPY_WAYS; ++i) kept += keep[i];
    at[k + 1] = kept;
  });
  for (std::size_t k = 0; k < COPY_WAYS; ++k) at[k + 1] += at[k];
  const std::size_t before = refs_.size();
  refs_.resize(before + at[COPY_WAYS]);
  for_each_index(COPY_WAYS, [&](std::size_t k) {
    copy_stretch(other, other.refs_.data(), keep.data(), n * k / COPY_WAYS, n * (k + 1) / COPY_WAYS,
                 copy_arenas_ + k, refs_.data() + before + at[k]);
  });
}

void AddressList::append_each(std::size_t n,
                              const std::function<std::string_view(std::size_t)>& address,
                              const std::function<NameIds(std::size_t)>& names) {
  if (copy_arenas_ == SIZE_MAX) {
    // The last arena number is left to store_staged's own rule.
    if (arenas_.size() + COPY_WAYS > MAX_ARENAS - 1) {
      for (std::size_t i = 0; i < n; ++i) {
        if (carries_names_) {
          push_back(address(i), names(i));
        } else {
          push_back(address(i));
        }
      }
      return;
    }
    copy_arenas_ = arenas_.size();
    for (std::size_t k = 0; k < COPY_WAYS; ++k) arenas_.emplace_back();
  }
  const std::size_t before = refs_.size();
  refs_.resize(before + n);
  for_each_index(COPY_WAYS, [&](std::size_t k) {
    ByteArena& arena = arenas_[copy_arenas_ + k];
    for (std::size_t i = n * k / COPY_WAYS; i < n * (k + 1) / COPY_WAYS; ++i) {
      const std::string_view text = address(i);
      char* at = arena.prepare(std::max<std::size_t>(text.size(), 1));
      if (!text.empty()) std::memcpy(at, text.data(), text.size());
      refs_[before + i] = address_arena::take(arena, copy_arenas_ + k, text.size());
      if (carries_names_) attach_names(arena, names(i));
    }
  });
}

void AddressList::copy_stretch(const AddressList& source, const AddressRef* from,
                               const std::uint8_t* keep, std::size_t first, std::size_t last,
                               std::size_t index, AddressRef* out) {
  ByteArena& arena = arenas_[index];
  auto kept = [keep](std::size_t i) { return keep == nullptr || keep[i] != 0; };
  // The bytes lie anywhere in the source's arenas: fetched a stretch ahead.
  constexpr std::size_t FETCH_AHEAD = 16;
  for (std::size_t i = first; i < std::min(last, first + FETCH_AHEAD); ++i) {
    if (kept(i)) __builtin_prefetch(source.tail_data(from[i]));
  }
  for (std::size_t i = first; i < last; ++i) {
    if (i + FETCH_AHEAD < last && kept(i + FETCH_AHEAD))
      __builtin_prefetch(source.tail_data(from[i + FETCH_AHEAD]));
    if (!kept(i)) continue;
    const AddressRef ref = from[i];
    const std::size_t length = full_length(ref, source.tail(ref));
    // As push_back stores it: every address takes at least a byte.
    source.copy_to(ref, arena.prepare(std::max<std::size_t>(length, 1)));
    *out++ = address_arena::take(arena, index, length);
    if (carries_names_) attach_names(arena, source.carried_names(ref));
  }
}

void AddressList::compact() {
  AddressList old;
  old.arenas_ = std::move(arenas_);
  old.carries_names_ = carries_names_;
  arenas_.clear();
  copy_arenas_ = SIZE_MAX;
  // In stretches on the pool, stretch k into arena k: the references stay in order of
  // position (arena, then offset), as one arena filled in their order would have them. The
  // bytes lie anywhere in the old arenas (a sorted list reads them at random), and on one core
  // this was a tenth of a run whose parts keep less than half of what they made.
  const std::size_t n = refs_.size();
  const std::size_t ways = n < 65536 ? 1 : COPY_WAYS;
  for (std::size_t k = 0; k < ways; ++k) arenas_.emplace_back();
  extra_arena_ = ways - 1;
  for_each_index(ways, [&](std::size_t k) {
    copy_stretch(old, refs_.data(), nullptr, n * k / ways, n * (k + 1) / ways, k,
                 refs_.data() + n * k / ways);
  });
}

void AddressList::push_back(std::string_view address) {
  if (extra_arena_ == SIZE_MAX) start_extra_arena();
  ByteArena& arena = arenas_[extra_arena_];
  char* at = arena.prepare(std::max<std::size_t>(address.size(), 1));
  if (!address.empty()) std::memcpy(at, address.data(), address.size());
  refs_.push_back(address_arena::take(arena, extra_arena_, address.size()));
}

void AddressList::attach_names(ByteArena& arena, const CarriedNames& names) {
  attach_names(arena, names.ids);
  for (const auto& [id, made] :
       {std::pair{names.ids.first, names.first_made}, std::pair{names.ids.last, names.last_made}}) {
    if (id != NameIds::MADE) continue;
    const std::size_t size = std::min<std::size_t>(made.size(), UINT8_MAX);
    char* at = arena.prepare(size + 1);
    at[0] = static_cast<char>(static_cast<std::uint8_t>(size));
    if (size != 0) std::memcpy(at + 1, made.data(), size);
    arena.commit(size + 1);
  }
}

AddressList::CarriedNames AddressList::carried_names(const AddressRef& ref) const {
  const char* at = names_data(ref);
  CarriedNames names;
  std::memcpy(&names.ids, at, sizeof names.ids);
  at += sizeof names.ids;
  for (const auto& [id, made] : {std::pair{names.ids.first, &names.first_made},
                                 std::pair{names.ids.last, &names.last_made}}) {
    if (id != NameIds::MADE) continue;
    const auto size = static_cast<std::uint8_t>(at[0]);
    *made = {at + 1, size};
    at += 1 + size;
  }
  return names;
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

// Byte `d` (0 to 15) of a reference's head.
inline unsigned head_byte(const AddressRef& ref, unsigned d) {
  const std::uint64_t word = d < 8 ? ref.key : ref.key2;
  return static_cast<unsigned>(word >> (56 - 8 * (d % 8))) & 0xFF;
}

// The orders a radix sort puts references in: each a key of BYTES bytes, most significant
// first, and the comparison of whole keys.
struct HeadOrder {
  static constexpr unsigned BYTES = AddressList::HEAD_BYTES;
  static unsigned byte(const AddressRef& ref, unsigned d) { return head_byte(ref, d); }
  static bool less(const AddressRef& a, const AddressRef& b) {
    return address_arena::head_less(a, b);
  }
};
// Below this many references a bucket is sorted by insertion.
constexpr std::size_t RADIX_SMALL = 32;
// Buckets of at least this many references are sorted by the pool (the rest where they are).
constexpr std::size_t RADIX_PARALLEL = std::size_t{1} << 15;
// How many references ahead of the runs being sorted their tails are fetched.
constexpr std::size_t TAIL_FETCH_AHEAD = 64;

template <typename Order>
void insertion_sort(AddressRef* a, std::size_t n) {
  for (std::size_t i = 1; i < n; ++i) {
    const AddressRef v = a[i];
    std::size_t j = i;
    for (; j > 0 && Order::less(v, a[j - 1]); --j) a[j] = a[j - 1];
    a[j] = v;
  }
}

// Counts the references of each value of byte `d`; returns whether they all share one.
template <typename Order>
bool byte_counts(const AddressRef* a, std::size_t n, unsigned d,
                 std::array<std::size_t, 256>& count) {
  count.fill(0);
  for (std::size_t i = 0; i < n; ++i) ++count[Order::byte(a[i], d)];
  return count[Order::byte(a[0], d)] == n;
}

// The places from next[b] to end[b] of each bucket b that do not yet hold its own references
// (together, as many as belong there) get them: a sweep over a bucket's unsettled places
// sends the reference found at each to its own bucket's next place, in exchange for what lay
// there: every exchange settles one reference, and neighbouring places' exchanges do not
// wait on one another, so that their memory accesses overlap (a cycle of exchanges would wait
// on each). Sweeps go on until one bucket is left unsettled, which then holds only its own.
template <typename Order>
void settle_buckets(AddressRef* a, std::array<std::size_t, 256>& next,
                    const std::array<std::size_t, 256>& end, unsigned d) {
  std::array<std::uint8_t, 256> open{};
  unsigned open_count = 0;
  for (unsigned b = 0; b < 256; ++b) {
    if (next[b] < end[b]) open[open_count++] = static_cast<std::uint8_t>(b);
  }
  while (open_count > 1) {
    unsigned still = 0;
    for (unsigned o = 0; o < open_count; ++o) {
      const unsigned b = open[o];
      for (std::size_t i = next[b]; i < end[b]; ++i) {
        std::swap(a[i], a[next[Order::byte(a[i], d)]++]);
      }
      if (next[b] < end[b]) open[still++] = static_cast<std::uint8_t>(b);
    }
    open_count = still;
  }
}

// Where each byte's bucket begins (and, at 256, the end).
std::array<std::size_t, 257> bucket_starts(const std::array<std::size_t, 256>& count) {
  std::array<std::size_t, 257> start{};
  for (unsigned b = 0; b < 256; ++b) start[b + 1] = start[b] + count[b];
  return start;
}

// Puts the references in order of byte `d`, in place, and returns where each byte's bucket
// begins (and, at 256, the end).
template <typename Order>
std::array<std::size_t, 257> permute_by_byte(AddressRef* a,
                                             const std::array<std::size_t, 256>& count,
                                             unsigned d) {
  const std::array<std::size_t, 257> start = bucket_starts(count);
  std::array<std::size_t, 256> next{};
  std::array<std::size_t, 256> end{};
  std::copy_n(start.begin(), 256, next.begin());
  std::copy_n(start.begin() + 1, 256, end.begin());
  settle_buckets<Order>(a, next, end, d);
  return start;
}

// From this many references on, the first split is counted and made on the pool: alone, it
// was the one pass over the whole list on one core (100M references: a third of a second).
constexpr std::size_t SPLIT_ON_POOL = std::size_t{1} << 20;

// byte_counts on the pool, a block of the references each.
template <typename Order>
bool byte_counts_on_pool(const AddressRef* a, std::size_t n, unsigned d,
                         std::array<std::size_t, 256>& count) {
  const std::size_t blocks = std::min<std::size_t>(256, n / (SPLIT_ON_POOL / 16));
  std::vector<std::array<std::size_t, 256>> counts(blocks);
  for_each_index(blocks, [&](std::size_t k) {
    const std::size_t first = n * k / blocks;
    byte_counts<Order>(a + first, n * (k + 1) / blocks - first, d, counts[k]);
  });
  count.fill(0);
  for (const auto& part : counts) {
    for (unsigned b = 0; b < 256; ++b) count[b] += part[b];
  }
  return count[Order::byte(a[0], d)] == n;
}

// permute_by_byte on the pool. Each bucket's unsettled places are cut into one stripe a
// thread; a thread settles what it can within its own stripes (as settle_buckets does, but a
// reference whose bucket has no room left in this thread's stripe stays where it is, pushed to
// the stripe's end). Then each bucket gathers the references it settled to its front, by
// exchanging the stray ones before that point with its own ones after it, and what is left
// unsettled (the few that found no room) is settled the same way again, the last few on one
// core. Which references end where within a bucket depends on the threads; the buckets do
// not, and a bucket's order is made afterwards.
template <typename Order>
std::array<std::size_t, 257> permute_by_byte_on_pool(AddressRef* a,
                                                     const std::array<std::size_t, 256>& count,
                                                     unsigned d) {
  const std::array<std::size_t, 257> start = bucket_starts(count);
  const std::size_t n = start[256];
  std::array<std::size_t, 256> next{};
  std::array<std::size_t, 256> end{};
  std::copy_n(start.begin(), 256, next.begin());
  std::copy_n(start.begin() + 1, 256, end.begin());
  const std::size_t stripes = std::max<std::size_t>(1, pool_threads());
  // Stripe s of bucket b: from begin[s][b], settled up to head[s][b], unsettled to tail[s][b].
  std::vector<std::array<std::size_t, 256>> begin(stripes);
  std::vector<std::array<std::size_t, 256>> head(stripes);
  std::vector<std::array<std::size_t, 256>> tail(stripes);
  constexpr int ROUNDS = 4;
  for (int round = 0; round < ROUNDS && stripes > 1; ++round) {
    std::size_t unsettled = 0;
    for (unsigned b = 0; b < 256; ++b) unsettled += end[b] - next[b];
    // Few are left: one core finishes them sooner than the pool would.
    if (unsettled < n / 64 || unsettled < SPLIT_ON_POOL / 4) break;
    for (std::size_t s = 0; s < stripes; ++s) {
      for (unsigned b = 0; b < 256; ++b) {
        const std::size_t length = end[b] - next[b];
        begin[s][b] = head[s][b] = next[b] + length * s / stripes;
        tail[s][b] = next[b] + length * (s + 1) / stripes;
      }
    }
    for_each_index(stripes, [&](std::size_t s) {
      std::array<std::size_t, 256>& h = head[s];
      const std::array<std::size_t, 256>& t = tail[s];
      for (unsigned b = 0; b < 256; ++b) {
        for (std::size_t at = h[b]; at < t[b];) {
          AddressRef held = a[at];
          unsigned k = Order::byte(held, d);
          while (k != b && h[k] < t[k]) {
            std::swap(held, a[h[k]++]);
            k = Order::byte(held, d);
          }
          if (k == b) {
            // Settled: the first stray reference of the stripe (if any) takes its place.
            a[at++] = a[h[b]];
            a[h[b]++] = held;
          } else {
            a[at++] = held;
          }
        }
      }
    });
    for_each_index(256, [&](std::size_t b) {
      std::size_t settled = 0;
      for (std::size_t s = 0; s < stripes; ++s) settled += head[s][b] - begin[s][b];
      const std::size_t front = next[b] + settled;
      // Stray references before `front`, from the first stripe on, exchanged with settled
      // ones from `front` on, from the last stripe back: as many of each.
      std::size_t fs = 0;
      std::size_t stray = head[0][b];
      std::size_t bs = stripes - 1;
      std::size_t own = head[bs][b];
      for (;;) {
        while (fs < stripes && stray >= tail[fs][b]) {
          if (++fs < stripes) stray = head[fs][b];
        }
        if (fs == stripes || stray >= front) break;
        while (own <= begin[bs][b]) own = head[--bs][b];
        std::swap(a[stray++], a[--own]);
      }
      next[b] = front;
    });
  }
  settle_buckets<Order>(a, next, end, d);
  return start;
}

// The buckets of more than one reference, large ones first, so that the last one the pool
// starts is a small one.
std::vector<unsigned> largest_first(const std::array<std::size_t, 256>& count) {
  std::vector<unsigned> buckets;
  for (unsigned b = 0; b < 256; ++b) {
    if (count[b] > 1) buckets.push_back(b);
  }
  std::stable_sort(buckets.begin(), buckets.end(),
                   [&](unsigned x, unsigned y) { return count[x] > count[y]; });
  return buckets;
}

// Sorts by key, byte `d` on (the bytes before it are equal): most significant byte first,
// one bucket per byte value, each sorted the same way on the next byte.
template <typename Order>
void radix_sort_from(AddressRef* a, std::size_t n, unsigned d) {
  std::array<std::size_t, 256> count;
  for (;;) {
    if (n < RADIX_SMALL) {
      insertion_sort<Order>(a, n);
      return;
    }
    if (d == Order::BYTES) return;  // equal keys (heads: left to the runs' sort)
    if (!byte_counts<Order>(a, n, d, count)) break;
    ++d;  // one bucket: the next byte decides
  }
  const auto start = permute_by_byte<Order>(a, count, d);
  for (unsigned b = 0; b < 256; ++b) {
    if (count[b] > 1) radix_sort_from<Order>(a + start[b], count[b], d + 1);
  }
}

// The same, on the pool: the first byte that tells the references apart splits them, and the
// buckets are sorted in parallel. The result does not depend on the threads: the order of
// distinct keys is the only one, and equal keys stay as one bucket's permutations left them.
template <typename Order>
void radix_sort(AddressRef* a, std::size_t n, unsigned d = 0) {
  std::array<std::size_t, 256> count;
  const bool on_pool = n >= SPLIT_ON_POOL;
  const auto counts = on_pool ? byte_counts_on_pool<Order> : byte_counts<Order>;
  while (n >= RADIX_PARALLEL && d < Order::BYTES && counts(a, n, d, count)) ++d;
  if (n < RADIX_PARALLEL || d == Order::BYTES) {
    radix_sort_from<Order>(a, n, d);
    return;
  }
  const auto start =
      on_pool ? permute_by_byte_on_pool<Order>(a, count, d) : permute_by_byte<Order>(a, count, d);
  const std::vector<unsigned> buckets = largest_first(count);
  for_each_index(buckets.size(), [&](std::size_t i) {
    const unsigned b = buckets[i];
    if (count[b] >= RADIX_PARALLEL * 16) {
      radix_sort<Order>(a + start[b], count[b], d + 1);  // a bucket of many: split again
    } else {
      radix_sort_from<Order>(a + start[b], count[b], d + 1);
    }
  });
}

using address_arena::head_equal;

// Order of two addresses whose heads are equal, by the bytes after them.
int compare_rests(const Deep& a, const Deep& b) {
  // Equal through byte 16, zero padding included: if one ends there, it is a prefix of the
  // other.
  if (a.length <= HEAD_BYTES || b.length <= HEAD_BYTES) return compare_lengths(a.length, b.length);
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
    deep.push_back({a[i], rest, AddressList::full_length(a[i], rest), address_arena::key_of(rest)});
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

// Moves references [from, from + count) down to [to, ...), to <= from, on the pool: in waves
// of at most `from - to` references, so that a wave lands only where nothing is left to read.
void move_down(AddressRef* a, std::size_t from, std::size_t to, std::size_t count) {
  const std::size_t gap = from - to;
  if (gap == 0 || count == 0) return;
  constexpr std::size_t PIECE = std::size_t{1} << 14;
  if (gap < 4 * PIECE || count < 4 * PIECE) {
    std::memmove(a + to, a + from, count * sizeof(AddressRef));
    return;
  }
  for (std::size_t done = 0; done < count;) {
    const std::size_t wave = std::min(gap, count - done);
    for_each_index((wave + PIECE - 1) / PIECE, [&](std::size_t k) {
      const std::size_t first = done + k * PIECE;
      const std::size_t n = std::min(PIECE, done + wave - first);
      std::memcpy(a + to + first, a + from + first, n * sizeof(AddressRef));
    });
    done += wave;
  }
}

}  // namespace

void AddressList::sort_impl(bool tie_by_position, bool drop_repeats) {
  if (refs_.size() < 2) return;
  // First by the heads alone, byte by byte: a pass or a few over the references, in order,
  // that never touch the arenas.
  radix_sort<HeadOrder>(refs_.data(), refs_.size());
  // Then each run of equal heads by the bytes after them. Such runs are short and few:
  // mostly repeats.
  const std::size_t n = refs_.size();
  // Parts of a few thousand references at least: a top-up round of a few hundred thousand
  // still keeps every thread busy.
  const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(n / 8192, 256));
  // A part starts at the first run that begins inside it. Found before any part is sorted: the
  // search reads the run that ends the part before, which that part rewrites.
  std::vector<std::size_t> boundaries(parts + 1);
  for (std::size_t p = 0; p <= parts; ++p) {
    std::size_t i = n * p / parts;
    while (i > 0 && i < n && head_equal(refs_[i], refs_[i - 1])) ++i;
    boundaries[p] = i;
  }
  // Survivors of each part, where repeats are dropped.
  std::vector<std::size_t> kept(parts);
  for_each_index(parts, [&](std::size_t part) {
    const std::size_t begin = boundaries[part];
    const std::size_t end = boundaries[part + 1];
    std::vector<Deep> deep;
    // The tails of a run's references lie anywhere in the arenas: fetch those of the runs a
    // stretch ahead, so that their misses overlap instead of following one another. Never
    // behind `from`: a run sorted already may have marked its repeats dropped, and a dropped
    // reference names no arena.
    std::size_t fetched = begin;
    auto fetch_until = [&](std::size_t from, std::size_t until) {
      for (fetched = std::max(fetched, from); fetched < until; ++fetched) {
        const AddressRef& ref = refs_[fetched];
        const bool in_run = (fetched > begin && head_equal(ref, refs_[fetched - 1])) ||
                            (fetched + 1 < end && head_equal(ref, refs_[fetched + 1]));
        if (in_run && length(ref) > HEAD_BYTES) __builtin_prefetch(tail_data(ref));
      }
    };
    for (std::size_t i = begin; i < end;) {
      fetch_until(i, std::min(end, i + TAIL_FETCH_AHEAD));
      std::size_t j = i + 1;
      // A part ends where a run does: reading on would read the next part, being rewritten.
      while (j < end && head_equal(refs_[j], refs_[i])) ++j;
      if (j - i > 1) sort_run(*this, refs_.data() + i, j - i, tie_by_position, drop_repeats, deep);
      i = j;
    }
    // The part's survivors to its front, in order.
    if (drop_repeats) {
      kept[part] = static_cast<std::size_t>(
          std::remove_if(refs_.data() + begin, refs_.data() + end,
                         [](const AddressRef& ref) { return ref.packed == TOMBSTONE; }) -
          (refs_.data() + begin));
    }
  });
  if (!drop_repeats) return;
  // Then each part's survivors down after the parts before it, in order of parts: on one core
  // this was the one pass over the whole list left (10M: a tenth of the sort).
  std::size_t to = 0;
  for (std::size_t part = 0; part < parts; ++part) {
    move_down(refs_.data(), boundaries[part], to, kept[part]);
    to += kept[part];
  }
  refs_.resize(to);
}

void AddressList::unique_in_order() {
  index_ = SortedIndex();
  refs_.resize(fingerprints_.build_unique(refs_, arenas_));
}

}  // namespace corvane
