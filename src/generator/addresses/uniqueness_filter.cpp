#include "generator/addresses/uniqueness_filter.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "generator/base/random.hpp"
#include "generator/base/system_memory.hpp"

namespace corvane {

namespace {

constexpr double LN2_SQUARED = 0.4804530139182014;

// Float to unsigned 64-bit: negative and NaN give 0, 2^64 and above give the maximum.
std::uint64_t saturate_u64(double v) {
  if (std::isnan(v) || v <= 0.0) return 0;
  // Casting a double outside the integer's range is undefined in C++, so the limits are settled
  // before the cast. The literal is 2^64, which a double holds exactly, unlike 2^64 - 1.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Needs b between 1 and 63, since a shift by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// C is the number of rounds after each 8-byte word, D the number that finish the hash.
template <int C, int D>
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
  std::uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
  std::uint64_t v3 = 0x7465646279746573ULL ^ k1;
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  const std::size_t len = data.size();
  const char* p = data.data();
  const std::size_t whole = len - len % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m;
    std::memcpy(&m, p + i, 8);  // little-endian host
    v3 ^= m;
    for (int r = 0; r < C; ++r) round();
    v0 ^= m;
  }
  // The last word holds the leftover bytes from the bottom and the length modulo 256 in its top
  // byte. For 13 bytes, one whole word is hashed above, then five bytes fill bits 0..39 and 13
  // goes into bits 56..63. The length keeps inputs apart that differ only in trailing zero bytes.
  std::uint64_t b = static_cast<std::uint64_t>(len & 0xff) << 56;
  for (std::size_t i = 0; i < len % 8; ++i) {
    b |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[whole + i])) << (8 * i);
  }
  v3 ^= b;
  for (int r = 0; r < C; ++r) round();
  v0 ^= b;
  v2 ^= 0xff;
  for (int r = 0; r < D; ++r) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

FilterSize filter_size(std::uint64_t capacity, double fpr) {
  const double n = static_cast<double>(capacity);
  // A capacity of 1000 at a rate of 0.01 gives 9586 bits, and from them 7 probes.
  const std::uint64_t m = saturate_u64(std::ceil(n * std::log(fpr) / -LN2_SQUARED));
  double k = std::ceil(static_cast<double>(m) / n * std::log(2.0));
  std::uint32_t probes;
  // Capacity 0 with a usable rate gives 0 bits, and 0/0 makes k NaN, which ends here as one probe.
  if (std::isnan(k) || k < 1.0) {
    probes = 1;
  } else if (k >= 4294967295.0) {
    probes = std::numeric_limits<std::uint32_t>::max();
  } else {
    probes = static_cast<std::uint32_t>(k);
  }
  return {m, probes};
}

bool filter_settings_usable(std::uint64_t capacity, double fpr) {
  // A NaN rate fails the comparisons and so is refused.
  return capacity > 0 && fpr > 0.0 && fpr < 1.0;
}

std::uint64_t filter_bytes(std::uint64_t bit_count) {
  // Dividing before rounding up avoids the overflow that adding 31 to a count near 2^64 would
  // cause. For 33 bits this is 2 words, 8 bytes.
  return (bit_count / 32 + (bit_count % 32 != 0 ? 1 : 0)) * 4;
}

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  return siphash<1, 3>(k0, k1, data);
}

std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  return siphash<2, 4>(k0, k1, data);
}

void UniquenessFilter::FreeWords::operator()(std::uint32_t* p) const { std::free(p); }

UniquenessFilter::UniquenessFilter(FilterSize size,
                                   std::unique_ptr<std::uint32_t[], FreeWords> words)
    : size_(size), bits_(size.bit_count), words_(std::move(words)) {}

std::uint64_t filter_bytes_per_address(double fpr) {
  // A large sample spreads the rounding to whole words. At a rate of 0.01 it gives about 1.2 bytes
  // an address, rounded up to 2, where sizing for one address alone would give 4.
  constexpr std::uint64_t SAMPLE = std::uint64_t{1} << 20;
  const std::uint64_t bytes = filter_bytes(filter_size(SAMPLE, fpr).bit_count);
  return (bytes + SAMPLE - 1) / SAMPLE;
}

std::optional<UniquenessFilter> UniquenessFilter::create(std::uint64_t capacity, double fpr,
                                                         std::optional<std::uint64_t> seed) {
  const FilterSize size = filter_size(capacity, fpr);
  // A zero-bit filter (unusable settings) still gets one word so that probing stays defined.
  std::uint64_t word_count = size.bit_count / 32 + (size.bit_count % 32 != 0 ? 1 : 0);
  if (word_count == 0) word_count = 1;
  // A bit array larger than the machine's memory could only end in the kernel killing us once
  // the probes touch it, so it counts as one that cannot be allocated.
  const std::uint64_t physical = physical_memory_bytes();
  // The first test must come first: it keeps the product in the second from overflowing. A
  // physical size of 0 skips the memory check.
  if (word_count > std::numeric_limits<std::size_t>::max() / sizeof(std::uint32_t) ||
      (physical != 0 && word_count * sizeof(std::uint32_t) > physical)) {
    return std::nullopt;
  }
  // calloc hands out zeroed pages lazily, so a large filter costs memory only where it is used.
  auto* raw = static_cast<std::uint32_t*>(std::calloc(word_count, sizeof(std::uint32_t)));
  if (raw == nullptr) return std::nullopt;
  // Every probe lands on a page at random: on small pages nearly each would also miss the TLB.
  advise_huge_pages(raw, word_count * sizeof(std::uint32_t));
  // The filter owns the words from here on, so the failure return below frees them.
  UniquenessFilter filter(size, std::unique_ptr<std::uint32_t[], FreeWords>(raw));
  if (seed) {
    Rng keys = Rng::for_stream(*seed, FILTER_KEY_STREAM);
    for (auto& k : filter.keys_) k = keys.next();
    return filter;
  }
  std::array<std::byte, 32> key{};
  // A true result means failure; keys left at zero would be the same in each run.
  if (fill_os_random(key)) return std::nullopt;
  std::memcpy(filter.keys_, key.data(), key.size());
  return filter;
}

UniquenessFilter::Probes UniquenessFilter::hash(std::string_view address) const {
  return {siphash13(keys_[0], keys_[1], address), siphash13(keys_[2], keys_[3], address)};
}

std::uint64_t UniquenessFilter::position(const Probes& p, std::uint32_t i) const {
  // The sum may wrap modulo 2^64, which is harmless because inserts and tests wrap alike. Two
  // hashes thus serve any number of probes.
  const std::uint64_t h = p.h0 + static_cast<std::uint64_t>(i) * p.h1;
  return bits_.of(h);
}

bool UniquenessFilter::contains(std::string_view address) const { return contains(hash(address)); }

void UniquenessFilter::insert(std::string_view address) { insert(hash(address)); }

bool UniquenessFilter::contains(const Probes& p) const {
  for (std::uint32_t i = 0; i < size_.probe_count; ++i) {
    const std::uint64_t bit = position(p, i);
    // One clear bit proves the address was not inserted, so the test stops there.
    if ((words_[bit / 32] & (1u << (bit % 32))) == 0) return false;
  }
  return true;
}

void UniquenessFilter::insert_each(const Probes* probes, const std::uint8_t* take,
                                   std::size_t first, std::size_t last) {
  // The bits of the last AHEAD probes, their words fetched, waiting to be set.
  constexpr std::size_t AHEAD = 8;
  const std::uint32_t k = size_.probe_count;
  std::vector<std::uint64_t> pending(AHEAD * k);
  std::array<bool, AHEAD> is_pending{};
  auto set_pending = [&](std::size_t slot) {
    if (!is_pending[slot]) return;
    for (std::uint32_t j = 0; j < k; ++j) {
      const std::uint64_t bit = pending[slot * k + j];
      // Other threads may set bits of the same word: an OR of bits gives the same word in
      // whatever order they come.
      std::atomic_ref<std::uint32_t>(words_[bit / 32])
          .fetch_or(1u << (bit % 32), std::memory_order_relaxed);
    }
    is_pending[slot] = false;
  };
  std::size_t slot = 0;
  for (std::size_t i = first; i < last; ++i) {
    if (!take[i]) continue;
    set_pending(slot);
    for (std::uint32_t j = 0; j < k; ++j) {
      const std::uint64_t bit = position(probes[i], j);
      __builtin_prefetch(&words_[bit / 32], 1);
      pending[slot * k + j] = bit;
    }
    is_pending[slot] = true;
    slot = (slot + 1) % AHEAD;
  }
  for (std::size_t s = 0; s < AHEAD; ++s) set_pending(s);
}

void UniquenessFilter::drop_each_held(const Probes* probes, std::uint8_t* take, std::size_t first,
                                      std::size_t last) const {
  constexpr std::size_t AHEAD = 8;
  const std::uint32_t k = size_.probe_count;
  auto fetch = [&](std::size_t i) {
    if (!take[i]) return;
    for (std::uint32_t j = 0; j < k; ++j) __builtin_prefetch(&words_[position(probes[i], j) / 32]);
  };
  // Fetches for the first 8 places; the loop then fetches 8 ahead, so each place is fetched once.
  for (std::size_t i = first; i < std::min(last, first + AHEAD); ++i) fetch(i);
  for (std::size_t i = first; i < last; ++i) {
    if (i + AHEAD < last) fetch(i + AHEAD);
    // Tests against the filter alone, so two equal addresses in one batch both stay if the filter
    // holds neither. No bits change here, so threads can work on separate ranges as long as nobody
    // inserts meanwhile.
    if (take[i] && contains(probes[i])) take[i] = 0;
  }
}

void UniquenessFilter::insert(const Probes& p) {
  ++inserted_;
  for (std::uint32_t i = 0; i < size_.probe_count; ++i) {
    const std::uint64_t bit = position(p, i);
    words_[bit / 32] |= 1u << (bit % 32);
  }
}

}  // namespace corvane
