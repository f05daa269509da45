#pragma once
// A run cut into parts that can never share an address, so that each part can be made, written
// and freed on its own (to stay within a memory budget) or on another machine (shards).
//
// Every user part begins with the first code point of the lower-cased first name (or of its
// lower-cased initial, which must agree), and the `user{N}` fallback begins with 'u'; a
// numbered fallback keeps the user part it extends. So two addresses whose user parts begin
// with different code points, or whose domains differ (ignoring ASCII case), are different.
// By accents (see accent_key.hpp) the code points and domains are taken by their keys: "å" and
// "a" are one key, and a part owns both or neither.
// The plan groups these first code points ("keys") into contiguous key groups and the domains
// into domain groups; a part is one key group crossed with one domain group, so it owns every
// cell (key, domain) of that rectangle and no other part owns any of them. A part draws its
// first names only from names whose keys it owns, and its domains only from its own.
//
// The plan follows from the word lists and the settings alone (never from random draws), so
// every process given the same arguments computes the same plan.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "generator/base/result.hpp"
#include "generator/generation/settings.hpp"

namespace corvane {

struct PartSpec {
  std::size_t key_group = 0;
  std::size_t domain_group = 0;
  std::uint64_t count = 0;
};

struct PlanRequest {
  std::uint64_t count = 0;
  // The most addresses one part may hold.
  std::uint64_t part_limit = UINT64_MAX;
  // At least this many parts (for shards); the plan is refined further for balance.
  std::uint64_t min_parts = 1;
};

struct PlanError {
  enum class Kind {
    CellTooLarge,  // the largest indivisible cell needs more than part_limit addresses
    TooFewParts,   // the lists cannot be split into min_parts parts
  };
  Kind kind;
  std::uint64_t largest_cell = 0;  // addresses expected in the largest cell
  std::uint64_t max_parts = 0;     // the most parts the lists can give
};

class PartitionPlan {
 public:
  // Plans `request` for the whole lists and settings of a run. One part when the whole count
  // fits and one is enough.
  static Result<PartitionPlan, PlanError> make(const Settings& settings,
                                               const PlanRequest& request);

  std::size_t part_count() const { return parts_.size(); }
  const PartSpec& part(std::size_t i) const { return parts_[i]; }
  std::uint64_t largest_part() const;
  // The most parts these lists can be split into: keys that can occur times distinct domains.
  std::uint64_t max_parts() const { return max_parts_; }

  // The lists part `i` draws from, with its own seed: derived from the run's seed and the
  // part's number when seeded, so a part's addresses do not depend on who makes it.
  PartLists lists_for(std::size_t i, std::optional<std::uint64_t> run_seed) const;

  // Parts [first, last) of shard k of n: contiguous, balanced by count, none empty of parts.
  std::pair<std::size_t, std::size_t> shard_range(std::uint64_t k, std::uint64_t n) const;

  // The plan's keys (first code points, sorted), the key group of each, and how many key and
  // domain groups there are, for tests.
  const std::vector<char32_t>& keys() const { return keys_; }
  std::size_t key_group_of(std::size_t key_index) const { return key_group_[key_index]; }
  std::size_t key_groups() const { return key_group_count_; }
  std::size_t domain_groups() const { return domain_group_lists_.size(); }

 private:
  std::vector<char32_t> keys_;          // sorted
  std::vector<std::size_t> key_group_;  // per key
  std::size_t key_group_count_ = 1;
  std::vector<std::vector<std::string>> domain_group_lists_;  // domains as drawn, per group
  std::vector<PartSpec> parts_;
  std::uint64_t max_parts_ = 1;
  DistinctRule distinct_ = DistinctRule::Case;
  SharedNames first_names_;
  SharedNames first_cache_;
  // The sub-lists of the last key group asked for: parts go key group by key group, and
  // building a sub-list lower-cases its names again.
  mutable std::size_t cached_group_ = SIZE_MAX;
  mutable SharedNames cached_names_;
  mutable SharedNames cached_cache_;
};

// The seed of part `index` of a run seeded with `seed`.
std::uint64_t part_seed(std::uint64_t seed, std::uint64_t index);

}  // namespace corvane
