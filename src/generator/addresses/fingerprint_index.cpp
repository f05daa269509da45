#include "generator/addresses/fingerprint_index.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>

#include "generator/base/parallel_for.hpp"
#include "generator/base/system_memory.hpp"

namespace corvane {

namespace {

using address_arena::HEAD_BYTES;

constexpr std::uint64_t MULTIPLIER = 0x9E3779B97F4A7C15ULL;

std::uint64_t finish(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  return h;
}

// Of an address given by its keys, its full length and the bytes after its head. The length
// is mixed in, so a zero-padded last word cannot stand for another address's. Only speed
// depends on the function: every match is confirmed on the bytes.
std::uint64_t fingerprint_of(std::uint64_t key, std::uint64_t key2, std::size_t length,
                             std::string_view rest) {
  std::uint64_t h = (key ^ (static_cast<std::uint64_t>(length) * MULTIPLIER)) * MULTIPLIER;
  h = (h ^ (h >> 29) ^ key2) * MULTIPLIER;
  const char* p = rest.data();
  std::size_t left = rest.size();
  for (; left >= 8; left -= 8, p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ (h >> 29) ^ word) * MULTIPLIER;
  }
  if (left != 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, left);
    h = (h ^ (h >> 29) ^ word) * MULTIPLIER;
  }
  return finish(h);
}

std::uint64_t fingerprint_of(const std::vector<ByteArena>& arenas, const AddressRef& ref) {
  const std::string_view rest = address_arena::tail(arenas, ref);
  return fingerprint_of(ref.key, ref.key2, address_arena::full_length(ref, rest), rest);
}

bool same_address(const std::vector<ByteArena>& arenas, const AddressRef& a, const AddressRef& b) {
  if (a.key != b.key || a.key2 != b.key2) return false;
  const std::string_view rest_a = address_arena::tail(arenas, a);
  const std::string_view rest_b = address_arena::tail(arenas, b);
  return address_arena::full_length(a, rest_a) == address_arena::full_length(b, rest_b) &&
         rest_a == rest_b;
}

bool is_address(const std::vector<ByteArena>& arenas, const AddressRef& ref,
                std::string_view address) {
  if (ref.key != address_arena::key_of(address) || ref.key2 != address_arena::key2_of(address)) {
    return false;
  }
  const std::string_view rest = address_arena::tail(arenas, ref);
  return address_arena::full_length(ref, rest) == address.size() &&
         rest == (address.size() > HEAD_BYTES ? address.substr(HEAD_BYTES) : std::string_view());
}

// How the references are cut for the two passes that fill the buckets: stretches of at least
// 64 Ki, at most 64 of them, so that the counts per stretch and bucket stay small.
std::size_t stretch_size(std::size_t n) {
  return std::max<std::size_t>(std::size_t{1} << 16, (n + 63) / 64);
}

// How build_unique cuts the references into stretches and the entries into buckets and
// groups, all from the count alone.
struct Layout {
  std::size_t n = 0;
  unsigned place_bits = 0;
  std::uint64_t place_mask = 0;
  // Buckets of 32 to 64 Ki entries (grouped within the cache), at most 256 of them: few
  // enough that the second filling pass's writes stay in few places at once.
  unsigned bucket_bits = 0;
  std::size_t buckets = 1;
  std::size_t stretch = 0;
  std::size_t stretches = 0;
  // Groups of 8 to 16 entries (a bucket holds a whole number of groups) for the searches.
  unsigned group_bits = 0;
  unsigned per_bucket_bits = 0;
  std::size_t per_bucket = 1;

  static Layout of(std::size_t n) {
    Layout l;
    l.n = n;
    l.place_bits = std::max(1u, static_cast<unsigned>(std::bit_width(n - 1)));
    l.place_mask = (std::uint64_t{1} << l.place_bits) - 1;
    const auto width = static_cast<unsigned>(std::bit_width(n));
    l.bucket_bits = width > 16 ? std::min(width - 16, 8u) : 0;
    l.buckets = std::size_t{1} << l.bucket_bits;
    l.stretch = stretch_size(n);
    l.stretches = (n + l.stretch - 1) / l.stretch;
    l.group_bits = std::max(l.bucket_bits, std::min(width > 4 ? width - 4 : 0u, 64 - l.place_bits));
    l.per_bucket_bits = l.group_bits - l.bucket_bits;
    l.per_bucket = std::size_t{1} << l.per_bucket_bits;
    return l;
  }
  std::size_t bucket_of(std::uint64_t fp) const {
    return bucket_bits == 0 ? 0 : static_cast<std::size_t>(fp >> (64 - bucket_bits));
  }
  std::size_t group_in_bucket(std::uint64_t entry) const {
    const std::uint64_t group = group_bits == 0 ? 0 : entry >> (64 - group_bits);
    return static_cast<std::size_t>(group) & (per_bucket - 1);
  }
};

// Fills `entries` (n of them) with each reference's fingerprint and place, bucket by bucket,
// each stretch's part of a bucket in order of stretch, so that within a bucket the entries are
// in order of place. Two passes: how many of each stretch fall in each bucket, then the
// entries. Returns where each bucket begins (one more at the end).
std::vector<std::size_t> fill_buckets(std::span<const AddressRef> refs,
                                      const std::vector<ByteArena>& arenas, const Layout& l,
                                      std::uint64_t* entries) {
  const std::size_t n = l.n;
  std::vector<std::size_t> at(l.stretches * l.buckets, 0);
  for_each_index(l.stretches, [&](std::size_t s) {
    std::size_t* counts = at.data() + s * l.buckets;
    const std::size_t end = std::min(n, (s + 1) * l.stretch);
    for (std::size_t i = s * l.stretch; i < end; ++i) {
      ++counts[l.bucket_of(fingerprint_of(arenas, refs[i]))];
    }
  });
  std::vector<std::size_t> bucket_start(l.buckets + 1, 0);
  std::size_t total = 0;
  for (std::size_t b = 0; b < l.buckets; ++b) {
    bucket_start[b] = total;
    for (std::size_t s = 0; s < l.stretches; ++s) {
      const std::size_t c = at[s * l.buckets + b];
      at[s * l.buckets + b] = total;
      total += c;
    }
  }
  bucket_start[l.buckets] = total;
  for_each_index(l.stretches, [&](std::size_t s) {
    std::size_t* next = at.data() + s * l.buckets;
    const std::size_t end = std::min(n, (s + 1) * l.stretch);
    for (std::size_t i = s * l.stretch; i < end; ++i) {
      const std::uint64_t fp = fingerprint_of(arenas, refs[i]);
      entries[next[l.bucket_of(fp)]++] = (fp & ~l.place_mask) | i;
    }
  });
  return bucket_start;
}

// Orders a bucket's entries by group (a counting pass, stable: each group in order of place)
// and sets its groups' starts, within the bucket for now.
void order_by_group(const Layout& l, std::uint64_t* begin, std::size_t size,
                    std::uint32_t* starts) {
  std::vector<std::size_t> next(l.per_bucket + 1, 0);
  for (std::size_t j = 0; j < size; ++j) ++next[l.group_in_bucket(begin[j]) + 1];
  for (std::size_t g = 0; g < l.per_bucket; ++g) next[g + 1] += next[g];
  for (std::size_t g = 0; g < l.per_bucket; ++g) starts[g] = static_cast<std::uint32_t>(next[g]);
  const std::vector<std::uint64_t> copy(begin, begin + size);
  for (const std::uint64_t e : copy) begin[next[l.group_in_bucket(e)]++] = e;
}

// Sorts one group and clears in `stays` the bit of each repeat in it: within a run of equal
// fingerprints the places ascend, so the first of an address comes first and the later ones
// are dropped. A bit is cleared by one bucket only, but a word's bits by several (hence
// atomically).
void clear_repeats_in_group(std::span<const AddressRef> refs, const std::vector<ByteArena>& arenas,
                            std::uint64_t place_mask, std::uint64_t* group, std::size_t group_size,
                            std::vector<std::size_t>& run_kept, std::uint64_t* stays) {
  // A group is a few entries, but every repeat of an address is in its group: lists that
  // form few addresses put thousands in one, and sorting those by insertion, or testing
  // each repeat against all the repeats before it, took the time of the square.
  std::sort(group, group + group_size);
  for (std::size_t j = 0; j < group_size; ++j) {
    const std::uint64_t top = group[j] & ~place_mask;
    const std::size_t place = static_cast<std::size_t>(group[j] & place_mask);
    if (j == 0 || (group[j - 1] & ~place_mask) != top) {
      run_kept.assign(1, place);
      continue;
    }
    bool repeat = false;
    for (const std::size_t earlier : run_kept) {
      if (same_address(arenas, refs[earlier], refs[place])) {
        repeat = true;
        break;
      }
    }
    if (!repeat) {
      run_kept.push_back(place);
      continue;
    }
    std::atomic_ref<std::uint64_t>(stays[place / 64])
        .fetch_and(~(std::uint64_t{1} << (place % 64)), std::memory_order_relaxed);
  }
}

// Whether each reference stays, 64 to a word: each bucket ordered by group, each group sorted
// and its repeats' bits cleared.
std::vector<std::uint64_t> find_staying(std::span<const AddressRef> refs,
                                        const std::vector<ByteArena>& arenas, const Layout& l,
                                        std::uint64_t* entries,
                                        const std::vector<std::size_t>& bucket_start,
                                        std::uint32_t* group_starts) {
  const std::size_t n = l.n;
  const std::size_t words = (n + 63) / 64;
  std::vector<std::uint64_t> stays(words, ~std::uint64_t{0});
  if (n % 64 != 0) stays.back() = (std::uint64_t{1} << (n % 64)) - 1;
  for_each_index(l.buckets, [&](std::size_t b) {
    std::uint64_t* begin = entries + bucket_start[b];
    const std::size_t size = bucket_start[b + 1] - bucket_start[b];
    std::uint32_t* starts = group_starts + (b << l.per_bucket_bits);
    order_by_group(l, begin, size, starts);
    // The places kept so far in the run of equal fingerprints at hand: one address, but for
    // the rare fingerprints two addresses share.
    std::vector<std::size_t> run_kept;
    for (std::size_t g = 0; g < l.per_bucket; ++g) {
      const std::size_t group_size = (g + 1 < l.per_bucket ? starts[g + 1] : size) - starts[g];
      clear_repeats_in_group(refs, arenas, l.place_mask, begin + starts[g], group_size, run_kept,
                             stays.data());
    }
  });
  return stays;
}

// Keeps the entries of what stays, with their new places (those that stay before them), the
// buckets closed up in order and the groups' starts moved with them and made absolute.
// Returns how many stay.
std::size_t keep_staying(const Layout& l, const std::vector<std::uint64_t>& stays,
                         std::uint64_t* entries, std::vector<std::size_t>& bucket_start,
                         std::uint32_t* group_starts) {
  // The new place of each reference that stays: those before it in its word of 64, plus all
  // that stay in the words before.
  std::vector<std::size_t> before(stays.size(), 0);
  std::size_t kept = 0;
  for (std::size_t w = 0; w < stays.size(); ++w) {
    before[w] = kept;
    kept += static_cast<std::size_t>(std::popcount(stays[w]));
  }
  auto new_place = [&](std::uint64_t place) {
    const std::size_t w = static_cast<std::size_t>(place / 64);
    const std::uint64_t below = stays[w] & ((std::uint64_t{1} << (place % 64)) - 1);
    return before[w] + static_cast<std::size_t>(std::popcount(below));
  };
  // Each bucket's entries of what stays at the front of the bucket (the order is kept: new
  // places ascend as the old ones do), its groups' starts moved with them.
  std::vector<std::size_t> bucket_kept(l.buckets, 0);
  for_each_index(l.buckets, [&](std::size_t b) {
    std::uint64_t* begin = entries + bucket_start[b];
    std::uint32_t* starts = group_starts + (b << l.per_bucket_bits);
    const std::size_t size = bucket_start[b + 1] - bucket_start[b];
    std::uint64_t* out = begin;
    for (std::size_t g = 0; g < l.per_bucket; ++g) {
      const std::size_t end = g + 1 < l.per_bucket ? starts[g + 1] : size;
      const std::size_t first = starts[g];
      starts[g] = static_cast<std::uint32_t>(out - begin);
      for (std::size_t j = first; j < end; ++j) {
        const std::uint64_t place = begin[j] & l.place_mask;
        if ((stays[place / 64] >> (place % 64) & 1) == 0) continue;
        *out++ = (begin[j] & ~l.place_mask) | new_place(place);
      }
    }
    bucket_kept[b] = static_cast<std::size_t>(out - begin);
  });
  std::size_t filled = 0;
  for (std::size_t b = 0; b < l.buckets; ++b) {
    if (filled != bucket_start[b]) {
      std::memmove(entries + filled, entries + bucket_start[b], bucket_kept[b] * sizeof *entries);
    }
    bucket_start[b] = filled;
    filled += bucket_kept[b];
  }
  for_each_index(l.buckets, [&](std::size_t b) {
    std::uint32_t* starts = group_starts + (b << l.per_bucket_bits);
    for (std::size_t g = 0; g < l.per_bucket; ++g) {
      starts[g] += static_cast<std::uint32_t>(bucket_start[b]);
    }
  });
  return kept;
}

}  // namespace

std::uint64_t FingerprintIndex::fingerprint(std::string_view address) {
  return fingerprint_of(
      address_arena::key_of(address), address_arena::key2_of(address), address.size(),
      address.size() > HEAD_BYTES ? address.substr(HEAD_BYTES) : std::string_view());
}

void FingerprintIndex::clear() {
  entries_.reset();
  group_starts_ = {};
  indexed_ = 0;
}

std::size_t FingerprintIndex::build_unique(std::span<AddressRef> refs,
                                           const std::vector<ByteArena>& arenas) {
  clear();
  const std::size_t n = refs.size();
  if (n == 0) return 0;
  // The table's places are of 32 bits (a list of more would not fit in memory anyway).
  if (n > UINT32_MAX) throw std::bad_alloc();
  const Layout layout = Layout::of(n);
  place_bits_ = layout.place_bits;
  group_bits_ = layout.group_bits;
  entries_ = std::make_unique_for_overwrite<std::uint64_t[]>(n);
  std::uint64_t* entries = entries_.get();
  advise_huge_pages(entries, n * sizeof *entries);
  std::vector<std::size_t> bucket_start = fill_buckets(refs, arenas, layout, entries);
  group_starts_.assign((std::size_t{1} << group_bits_) + 1, 0);
  const std::vector<std::uint64_t> stays =
      find_staying(refs, arenas, layout, entries, bucket_start, group_starts_.data());
  const std::size_t kept = keep_staying(layout, stays, entries, bucket_start, group_starts_.data());
  group_starts_.back() = static_cast<std::uint32_t>(kept);
  // What stays, in order, at the front of the list.
  std::size_t out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (stays[i / 64] >> (i % 64) & 1) refs[out++] = refs[i];
  }
  indexed_ = kept;
  return kept;
}

bool FingerprintIndex::matches_at(std::span<const AddressRef> refs,
                                  const std::vector<ByteArena>& arenas, std::size_t group,
                                  std::uint64_t fingerprint, std::string_view address) const {
  const std::uint64_t place_mask = (std::uint64_t{1} << place_bits_) - 1;
  const std::uint64_t want = fingerprint & ~place_mask;
  for (std::size_t j = group_starts_[group]; j < group_starts_[group + 1]; ++j) {
    const std::uint64_t top = entries_[j] & ~place_mask;
    if (top > want) break;
    if (top == want && is_address(arenas, refs[entries_[j] & place_mask], address)) return true;
  }
  return false;
}

bool FingerprintIndex::contains(std::span<const AddressRef> refs,
                                const std::vector<ByteArena>& arenas,
                                std::string_view address) const {
  if (indexed_ == 0) return false;
  const std::uint64_t fp = fingerprint(address);
  return matches_at(refs, arenas, static_cast<std::size_t>(group_of(fp)), fp, address);
}

void FingerprintIndex::contains_each(std::span<const AddressRef> refs,
                                     const std::vector<ByteArena>& arenas,
                                     const std::string_view* addresses, std::size_t n,
                                     bool* found) const {
  if (indexed_ == 0) {
    std::fill_n(found, n, false);
    return;
  }
  std::uint64_t fps[MOST_AT_ONCE];
  std::size_t groups[MOST_AT_ONCE];
  for (std::size_t i = 0; i < n; ++i) {
    fps[i] = fingerprint(addresses[i]);
    groups[i] = static_cast<std::size_t>(group_of(fps[i]));
    __builtin_prefetch(&group_starts_[groups[i]]);
  }
  for (std::size_t i = 0; i < n; ++i) __builtin_prefetch(&entries_[group_starts_[groups[i]]]);
  for (std::size_t i = 0; i < n; ++i) {
    found[i] = matches_at(refs, arenas, groups[i], fps[i], addresses[i]);
  }
}

}  // namespace corvane
