#pragma once
// A Bloom filter of the addresses the top-up has made (the generator's attempt loop and the
// parallel rounds of a large top-up). Sized once from a capacity and a target false-positive
// rate; keyed with 32 bytes from the operating system, or in a seeded run from the seed, so
// that every unseeded filter places an address at different bits and a seeded one repeats. It
// only ever gains bits: false positives are possible, false negatives never.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "generator/base/remainder.hpp"

namespace corvane {

struct FilterSize {
  std::uint64_t bit_count = 0;
  std::uint32_t probe_count = 0;
};

// m = ceil(n ln p / -(ln 2)^2) and k = ceil(m/n ln 2), with the saturating conversions
// (negative or NaN gives 0, 2^64 and above gives 2^64 - 1; k at least 1).
FilterSize filter_size(std::uint64_t capacity, double fpr);
// True when the sizing gives a filter that can exist: capacity above 0 and a rate strictly
// between 0 and 1.
bool filter_settings_usable(std::uint64_t capacity, double fpr);
// Bytes of the bit array for a bit count: ceil(m/32) 32-bit words.
std::uint64_t filter_bytes(std::uint64_t bit_count);
// What one more address of capacity adds to the bit array at this rate, rounded up to whole
// bytes: the share of a top-up's filter that each address it makes brings.
std::uint64_t filter_bytes_per_address(double fpr);

// SipHash-1-3 of the bytes under a 128-bit key (k0 = first 8 key bytes little-endian).
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view data);
// SipHash-2-4, the variant with published test vectors; shares the implementation.
std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::string_view data);

class UniquenessFilter {
 public:
  // Allocates the zeroed bit array and draws the keys, from the operating system or, for a
  // seeded run whose answers must repeat, from the seed's key stream. Returns nothing when the
  // bit array cannot be allocated or the operating system cannot deliver the key bytes.
  static std::optional<UniquenessFilter> create(std::uint64_t capacity, double fpr,
                                                std::optional<std::uint64_t> seed = {});

  bool contains(std::string_view address) const;
  void insert(std::string_view address);

  // An address's two hashes, for callers that test and insert it at different times.
  struct Probes {
    std::uint64_t h0;
    std::uint64_t h1;
  };
  Probes hash(std::string_view address) const;
  bool contains(const Probes& p) const;
  void insert(const Probes& p);
  // insert for each of probes [first, last) whose take[i] is set. Threads may run it at
  // once for ranges of their own: the bits are set by atomic ORs, so the words come out the
  // same whichever thread sets which bit. The words are fetched a few probes before they are
  // set, so that their misses overlap. Not counted in `inserted`: the caller counts the probes
  // once, with count_inserted.
  void insert_each(const Probes* probes, const std::uint8_t* take, std::size_t first,
                   std::size_t last);
  void count_inserted(std::uint64_t n) { inserted_ += n; }
  // Clears take[i], for each i in [first, last) whose take[i] is set, where the filter may
  // hold probes[i]. The words are fetched a few probes ahead, as for insert_each.
  void drop_each_held(const Probes* probes, std::uint8_t* take, std::size_t first,
                      std::size_t last) const;

  std::uint64_t bit_count() const { return size_.bit_count; }
  std::uint32_t probe_count() const { return size_.probe_count; }
  // Inserts so far (an address inserted twice counts twice).
  std::uint64_t inserted() const { return inserted_; }

 private:
  struct FreeWords {
    void operator()(std::uint32_t* p) const;
  };
  UniquenessFilter(FilterSize size, std::unique_ptr<std::uint32_t[], FreeWords> words);

  std::uint64_t position(const Probes& p, std::uint32_t i) const;

  FilterSize size_;
  // A probe's bit: its hash's remainder by the bit count (by 1 for a zero-bit filter).
  Remainder bits_;
  std::unique_ptr<std::uint32_t[], FreeWords> words_;
  std::uint64_t keys_[4] = {};  // first hash: keys_[0..1], second: keys_[2..3]
  std::uint64_t inserted_ = 0;
};

}  // namespace corvane
