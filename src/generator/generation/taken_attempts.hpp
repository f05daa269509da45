#pragma once
// What the top-up has learnt about attempts, when the names and domains are few: one bit for
// every attempt that names its parts by list position (first name, last name, pattern, the
// number the user part shows, domain), set once that attempt's address is known to be taken.
// An address is taken for good once the uniqueness filter holds it (the filter only gains
// addresses) or the kept list or the excluded set does (neither changes during a top-up), so a
// set bit gives the same answer the full test would, without hashing, probing or searching.
// When the lists can form few addresses, nearly every attempt repeats one made before, and
// this is what keeps a top-up past the lists' reach from costing a hash and a search each.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "generator/addresses/user_part.hpp"
#include "generator/names/name_list.hpp"

namespace corvane {

class TakenAttempts {
 public:
  static constexpr std::uint64_t NONE = UINT64_MAX;
  // Above this many bits the memory is better spent elsewhere: lists that large are seldom
  // exhausted.
  static constexpr std::uint64_t MAX_BITS = std::uint64_t{1} << 26;

  TakenAttempts() = default;
  // `first_count` and `last_count` count the word list and cache entries together; numbers
  // run from 0 to `number_max`; `domain_count` is at least 1. Unusable (every attempt NONE)
  // when the bits would pass MAX_BITS.
  TakenAttempts(std::uint64_t first_count, std::uint64_t last_count, std::uint64_t number_max,
                std::uint64_t domain_count);

  bool usable() const { return !bits_.empty(); }
  // The attempt's bit, or NONE. `number` is the one the user part shows (0 for none).
  std::uint64_t index(PatternKind kind, std::uint64_t first, std::uint64_t last,
                      std::uint64_t number, std::uint64_t domain) const;
  bool test(std::uint64_t i) const { return i != NONE && ((bits_[i >> 6] >> (i & 63)) & 1) != 0; }
  void set(std::uint64_t i) {
    if (i != NONE) bits_[i >> 6] |= std::uint64_t{1} << (i & 63);
  }
  // The same for threads that test and set bits at once (a block of positions on all cores).
  // A bit is set only for an address taken for good, so whether a thread sees another's bit
  // changes how it finds the answer, never the answer.
  bool test_shared(std::uint64_t i) const {
    if (i == NONE) return false;
    // The words are never const: atomic_ref takes them as they are.
    const std::uint64_t word = std::atomic_ref<std::uint64_t>(
                                   const_cast<std::uint64_t&>(bits_[i >> 6]))
                                   .load(std::memory_order_relaxed);
    return ((word >> (i & 63)) & 1) != 0;
  }
  void set_shared(std::uint64_t i) {
    if (i != NONE) {
      std::atomic_ref<std::uint64_t>(bits_[i >> 6])
          .fetch_or(std::uint64_t{1} << (i & 63), std::memory_order_relaxed);
    }
  }

 private:
  std::uint64_t first_ = 0;
  std::uint64_t last_ = 0;
  std::uint64_t numbers_ = 0;
  std::uint64_t domains_ = 0;
  std::uint64_t base_[5] = {};  // first bit of each pattern's block, in PatternKind order
  std::vector<std::uint64_t> bits_;
};

// TakenAttempts over a generator's lists, by the list positions of the names (the word list's
// entries, then the cache's): names that go into addresses alike (the same address form and
// initial) share one number, as a pool of Markov names repeats the list's names many times
// over. Unusable when the lists are too long for the bits to be worth having.
class AttemptIds {
 public:
  // Built again at the next `ensure_built`: the lists or the settings have changed.
  void forget() { built_ = false; }
  void ensure_built(const NameList& first_words, const NameList& first_cache,
                    const NameList& last_words, const NameList& last_cache,
                    std::uint64_t number_max, std::uint64_t domain_count) {
    if (!built_) build(first_words, first_cache, last_words, last_cache, number_max, domain_count);
  }

  bool usable() const { return taken_.usable(); }
  std::uint64_t index(PatternKind kind, std::uint64_t first_position, std::uint64_t last_position,
                      std::uint64_t number, std::uint64_t domain) const {
    return taken_.index(kind, first_ids_[first_position], last_ids_[last_position], number, domain);
  }
  bool test(std::uint64_t i) const { return taken_.test(i); }
  void set(std::uint64_t i) { taken_.set(i); }
  bool test_shared(std::uint64_t i) const { return taken_.test_shared(i); }
  void set_shared(std::uint64_t i) { taken_.set_shared(i); }

 private:
  void build(const NameList& first_words, const NameList& first_cache, const NameList& last_words,
             const NameList& last_cache, std::uint64_t number_max, std::uint64_t domain_count);

  TakenAttempts taken_;
  bool built_ = false;
  std::vector<std::uint32_t> first_ids_;
  std::vector<std::uint32_t> last_ids_;
};

}  // namespace corvane
