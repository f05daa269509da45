#include "generator/planning/partition.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <map>
#include <set>

#include "generator/addresses/patterns.hpp"
#include "generator/addresses/user_part.hpp"
#include "generator/base/portable_math.hpp"
#include "generator/base/random.hpp"
#include "generator/base/unicode_text.hpp"
#include "generator/generation/address_estimate.hpp"
#include "generator/generation/pattern_room.hpp"
#include "generator/planning/grouping.hpp"
#include "generator/names/name_cleaning.hpp"

namespace corvane {

namespace {

constexpr char32_t USER_KEY = U'u';
// Part seeds are drawn from a family of their own, apart from the streams of one part.
constexpr std::uint64_t PART_SEED_SALT = 0x70617274'73656564ULL;  // "partseed"
// With shards, parts are refined until each shard can have this many, for balance.
constexpr std::uint64_t PARTS_PER_SHARD = 4;

// A term of the length share: a pattern (or a numbered pattern's numbers of one length), as a
// share of PATTERN_WEIGHTS.
struct LengthTerm {
  double weight;
  bool initial_only;  // the initial instead of the whole first name
  bool with_last;
  std::uint64_t extra;  // separator and digits
  std::size_t pattern;  // index in PATTERNS
};
// The patterns as the chunks draw them, a numbered one split by how many digits its number
// has: first + 10..998 is first + 10..99 for 90 of the 989 numbers, and first + 100..998.
std::vector<LengthTerm> length_terms() {
  std::vector<LengthTerm> terms;
  for (std::size_t index = 0; index < std::size(PATTERNS); ++index) {
    const Pattern& p = PATTERNS[index];
    if (!p.numbered) {
      terms.push_back(
          {static_cast<double>(p.weight), p.initial_only, p.with_last, p.separator, index});
      continue;
    }
    const std::uint64_t size = p.chunk_numbers.max - p.chunk_numbers.min + 1;
    std::uint64_t low = 1;
    for (std::uint64_t digits = 1; digits <= 19; ++digits, low *= 10) {
      const std::uint64_t from = std::max(low, p.chunk_numbers.min);
      const std::uint64_t to = std::min(low * 10 - 1, p.chunk_numbers.max);
      if (from > to) continue;
      terms.push_back({static_cast<double>(p.weight) * static_cast<double>(to - from + 1) /
                           static_cast<double>(size),
                       p.initial_only, p.with_last, p.separator + digits, index});
    }
  }
  return terms;
}

// Share of the entries of a cumulative length histogram whose length lies in [lo, hi].
double between(const std::vector<double>& cdf, std::int64_t lo, std::int64_t hi) {
  lo = std::max<std::int64_t>(lo, 0);
  const auto top = static_cast<std::int64_t>(cdf.size()) - 1;
  hi = std::min(hi, top);
  if (hi < lo) return 0.0;
  return cdf[static_cast<std::size_t>(hi)] -
         (lo == 0 ? 0.0 : cdf[static_cast<std::size_t>(lo - 1)]);
}

std::int64_t clamp64(std::uint64_t v) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX / 2));
}

// Share of a drawn attempt of this first name whose user part fits the length range, given
// the cumulative histogram of last-name lengths, for each pattern.
PatternShares fit_shares(std::size_t first_length, std::size_t initial_length,
                         const std::vector<double>& last_cdf, std::uint64_t min_length,
                         std::uint64_t max_length) {
  PatternShares shares{};
  if (min_length > max_length) return shares;
  static const std::vector<LengthTerm> terms = length_terms();
  for (const LengthTerm& term : terms) {
    const std::uint64_t fixed = (term.initial_only ? initial_length : first_length) + term.extra;
    double share = 0;
    if (!term.with_last) {
      if (fixed >= min_length && fixed <= max_length) share = term.weight;
    } else {
      share = term.weight * between(last_cdf, clamp64(min_length) - clamp64(fixed),
                                    clamp64(max_length) - clamp64(fixed));
    }
    shares[term.pattern] += share / 100;
  }
  return shares;
}

// How many distinct user parts a first name (or an initial) of this length begins in each
// pattern, within the length range, given the cumulative counts of distinct last-name lengths.
PatternShares pattern_room(std::size_t first_length, bool initial,
                           const std::vector<double>& last_cdf, std::uint64_t min_length,
                           std::uint64_t max_length) {
  PatternShares room{};
  if (min_length > max_length) return room;
  for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
    const Pattern& pattern = PATTERNS[p];
    if (pattern.initial_only != initial) continue;
    static const std::array<std::map<std::size_t, std::uint64_t>, std::size(PATTERNS)> numbers =
        [] {
          std::array<std::map<std::size_t, std::uint64_t>, std::size(PATTERNS)> out;
          for (std::size_t i = 0; i < std::size(PATTERNS); ++i)
            out[i] = number_lengths(PATTERNS[i]);
          return out;
        }();
    for (const auto& [digits, how_many] : numbers[p]) {
      const auto n = static_cast<double>(how_many);
      const std::uint64_t fixed = first_length + pattern.separator + digits;
      if (!pattern.with_last) {
        if (fixed >= min_length && fixed <= max_length) room[p] += n;
        continue;
      }
      room[p] += n * between(last_cdf, clamp64(min_length) - clamp64(fixed),
                             clamp64(max_length) - clamp64(fixed));
    }
  }
  return room;
}

}  // namespace

std::uint64_t part_seed(std::uint64_t seed, std::uint64_t index) {
  return splitmix64_mix(seed ^ splitmix64_mix(PART_SEED_SALT + index));
}

namespace {

// The first code points user parts begin with, sorted, each with its expected share of the
// addresses.
//
// Attempts fall on a key as often as its word-list first names are drawn, each weighed by what
// its attempts fit the length range (the cache's names come from a model of the same list).
// But a key holds only so many distinct user parts: every initial forms as many user parts with
// a last name and a number as a hundred first names form without one, so a key with few names
// holds nearly as many as one with many. A run that asks for a good share of what the lists
// hold fills the crowded keys first and then finds its addresses in the others; a part is
// given what a whole run would make in its cells. Each (key, pattern) is taken as a space of
// `room` user parts that its attempts fall on evenly, and n attempts spread by their rates leave
// room * (1 - e^(-n * rate / room)) distinct ones in it; n is what makes the sum the count. For
// a small count that is the rates' share itself; a count beyond all the room is shared by room.
// A letter model's fresh names have no end of room: its shares are the rates.
struct KeyShares {
  std::vector<char32_t> keys;
  std::vector<double> weights;
};

// Last-name lengths, cumulative: `drawn` of the list's entries as drawn (a share of them),
// `room` of the distinct names there are (a count), the cache's included.
struct LastNameLengths {
  std::vector<double> drawn;
  std::vector<double> room;
};

LastNameLengths last_name_lengths(const Settings& settings) {
  LastNameLengths lengths;
  std::vector<double>& last_cdf = lengths.drawn;
  std::vector<double>& last_room = lengths.room;
  std::set<std::string_view> distinct_last;
  const NameList& last = *settings.last_names;
  for (const NameList* list : {&last, settings.last_cache.get()}) {
    if (list == nullptr) continue;
    for (std::size_t i = 0; i < list->size(); ++i) {
      const std::size_t n = list->lower(i).size();
      if (list == &last) {
        if (last_cdf.size() <= n) last_cdf.resize(n + 1, 0);
        last_cdf[n] += 1;
      }
      if (distinct_last.insert(list->lower(i)).second) {
        if (last_room.size() <= n) last_room.resize(n + 1, 0);
        last_room[n] += 1;
      }
    }
  }
  for (std::size_t n = 1; n < last_cdf.size(); ++n) last_cdf[n] += last_cdf[n - 1];
  for (double& c : last_cdf) c /= static_cast<double>(std::max<std::size_t>(last.size(), 1));
  for (std::size_t n = 1; n < last_room.size(); ++n) last_room[n] += last_room[n - 1];
  return lengths;
}

// What the attempts of a run do in one key: how often they fall on each of its patterns, and
// how many distinct user parts each holds.
struct KeySpace {
  PatternShares rate{};
  PatternShares room{};
  double drawn_room = 0;  // the room of the patterns its attempts fall on
};
using KeySpaces = std::map<char32_t, KeySpace>;

// Adds each key's rates, by how often its word-list first names are drawn and what their
// attempts fit the length range; returns the rates' sum.
double add_attempt_rates(const Settings& settings, const std::vector<double>& last_cdf,
                         KeySpaces& by_key) {
  const NameList& first = *settings.first_names;
  // Names of equal lengths weigh alike: worked out once per length pair.
  std::map<std::pair<std::size_t, std::size_t>, PatternShares> fit_cache;
  double total_fit = 0;
  for (std::size_t i = 0; i < first.size(); ++i) {
    const auto key = name_key(first.lower(i), first.initial(i));
    if (!key) continue;
    const std::pair lengths{first.lower(i).size(), first.initial(i).size()};
    auto found = fit_cache.find(lengths);
    if (found == fit_cache.end()) {
      found = fit_cache
                  .emplace(lengths, fit_shares(lengths.first, lengths.second, last_cdf,
                                               settings.min_length, settings.max_length))
                  .first;
    }
    KeySpace& k = by_key[cell_code_point(*key, settings.distinct)];
    for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
      k.rate[p] += found->second[p];
      total_fit += found->second[p];
    }
  }
  return total_fit;
}

// Adds the room of the keys attempts fall on: each distinct first name and each distinct
// initial of a key, of the list and the cache.
void add_room(const Settings& settings, const std::vector<double>& last_room, KeySpaces& by_key) {
  std::map<std::pair<std::size_t, bool>, PatternShares> room_cache;
  auto room_of = [&](std::size_t length, bool initial) {
    auto found = room_cache.find({length, initial});
    if (found == room_cache.end()) {
      found = room_cache
                  .emplace(std::pair{length, initial},
                           pattern_room(length, initial, last_room, settings.min_length,
                                        settings.max_length))
                  .first;
    }
    return found->second;
  };
  std::set<std::string_view> distinct_first;
  std::set<std::pair<char32_t, std::string_view>> distinct_initials;
  for (const NameList* list : {settings.first_names.get(), settings.first_cache.get()}) {
    if (list == nullptr) continue;
    for (std::size_t i = 0; i < list->size(); ++i) {
      const auto key = name_key(list->lower(i), list->initial(i));
      if (!key) continue;
      const char32_t cell = cell_code_point(*key, settings.distinct);
      const auto found = by_key.find(cell);
      if (found == by_key.end()) continue;  // no attempt falls on it
      KeySpace& k = found->second;
      auto add = [&](const PatternShares& room) {
        for (std::size_t p = 0; p < std::size(PATTERNS); ++p) k.room[p] += room[p];
      };
      if (distinct_first.insert(list->lower(i)).second) add(room_of(list->lower(i).size(), false));
      if (distinct_initials.insert({cell, list->initial(i)}).second) {
        add(room_of(list->initial(i).size(), true));
      }
    }
  }
}

// How many distinct user parts a number of attempts, spread over the keys by their rates,
// leave in each key.
class KeyFill {
 public:
  KeyFill(KeySpaces& by_key, std::uint64_t count) : by_key_(by_key) {
    double all_room = 0;
    for (auto& [key, k] : by_key_) {
      for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
        all_rate_ += k.rate[p];
        if (k.rate[p] > 0) k.drawn_room += k.room[p];
      }
      all_room += k.drawn_room;
    }
    all_room_ = all_room;
    // Near the end of the lists, a whole run would fill the keys its attempts fall on most to
    // the last user part; a part filled so far costs attempts without end. No key is given more
    // than halfway from the run's own share of all the room to all of it.
    fullest_ = all_room > 0 ? (1 + std::min(1.0, static_cast<double>(count) / all_room)) / 2 : 1;
  }
  double all_room() const { return all_room_; }

  // What `attempts` leave in each key (into `out`, in key order), and their sum.
  double made(double attempts, std::vector<double>& out) const {
    out.clear();
    double sum = 0;
    for (const auto& [key, k] : by_key_) {
      double w = 0;
      for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
        if (k.rate[p] <= 0) continue;
        const double drawn = attempts * k.rate[p] / all_rate_;
        w += distinct_drawn(drawn, k.room[p]);
      }
      w = std::min(w, fullest_ * k.drawn_room);
      out.push_back(w);
      sum += w;
    }
    return sum;
  }

  // What the least number of attempts that leaves `wanted` addresses (to a fine resolution)
  // leaves in each key.
  std::vector<double> made_for(double wanted) const {
    std::vector<double> weights;
    if (wanted >= all_room_ * (1 - 1e-9)) {
      // More than the lists hold: every key is full, and the rest are fallbacks alike.
      made(1e300, weights);
      return weights;
    }
    double low = wanted;
    double high = wanted * 2;
    while (made(high, weights) < wanted && high < 1e300) high *= 2;
    for (int step = 0; step < 100; ++step) {
      const double mid = low + (high - low) / 2;
      if (mid <= low || mid >= high) break;
      if (made(mid, weights) < wanted) {
        low = mid;
      } else {
        high = mid;
      }
    }
    made(high, weights);
    return weights;
  }

 private:
  KeySpaces& by_key_;
  double all_rate_ = 0;
  double all_room_ = 0;
  double fullest_ = 1;
};

KeyShares key_shares(const Settings& settings, std::uint64_t count, std::size_t domain_cells) {
  const LastNameLengths last = last_name_lengths(settings);
  KeySpaces by_key{{USER_KEY, {}}};
  const double total_fit = add_attempt_rates(settings, last.drawn, by_key);
  add_room(settings, last.room, by_key);
  // When nothing fits, every address is a `user{N}` fallback.
  if (total_fit <= 0) by_key[USER_KEY].rate[0] = 1;
  // Every domain cell holds the same user parts.
  for (auto& [key, k] : by_key) {
    for (double& room : k.room) room *= static_cast<double>(domain_cells);
  }
  const KeyFill fill(by_key, count);

  KeyShares shares;
  for (const auto& [key, k] : by_key) {
    shares.keys.push_back(key);
    double w = 0;
    for (std::size_t p = 0; p < std::size(PATTERNS); ++p) w += k.rate[p];
    shares.weights.push_back(w);
  }
  const bool endless =
      settings.first_letters && settings.mix.markov_percent > 0 && !settings.fast_mode;
  if (!endless && total_fit > 0 && fill.all_room() > 0 && count > 0) {
    shares.weights = fill.made_for(static_cast<double>(count));
  }
  double key_total = 0;
  for (double& w : shares.weights) key_total += w;
  for (double& w : shares.weights) w /= key_total;
  return shares;
}

// The domains by their lower-cased form (the forms as listed, repeats kept), each weighed by
// how often it is listed.
struct DomainShares {
  std::vector<std::vector<std::string>> forms;
  std::vector<double> weights;
};

DomainShares domain_shares(const Settings& settings) {
  std::map<std::string, std::vector<std::string>> domain_forms;
  // Domains that are the same for the rule share a group: a part owns both or neither.
  for (const std::string& d : *settings.domains) {
    const std::string lower = text::ascii_lower(d);
    domain_forms[settings.distinct == DistinctRule::Accents ? accent_key(lower) : lower].push_back(
        d);
  }
  const bool no_domains = domain_forms.empty();
  if (no_domains) domain_forms[std::string(EXAMPLE_DOMAIN)] = {};
  const double domain_total = no_domains ? 1 : static_cast<double>(settings.domains->size());
  DomainShares shares;
  for (auto& [key, forms] : domain_forms) {
    shares.weights.push_back(no_domains ? 1.0 : static_cast<double>(forms.size()) / domain_total);
    shares.forms.push_back(std::move(forms));
  }
  return shares;
}

// Addresses expected from a share of the count (apportioning can give a part one more).
std::uint64_t expected_count(std::uint64_t count, double share) {
  return static_cast<std::uint64_t>(std::ceil(static_cast<long double>(count) * share));
}

// How many key groups and domain groups: more of one or the other, whichever makes the largest
// part smaller, until the largest part fits and there are enough parts.
std::pair<std::size_t, std::size_t> choose_groups(const std::vector<double>& key_weights,
                                                  const std::vector<double>& domain_weights,
                                                  std::size_t positive_keys,
                                                  std::uint64_t wanted_parts,
                                                  const PlanRequest& request) {
  std::size_t a = 1;
  std::size_t b = 1;
  auto largest_group = [](const std::vector<double>& weights, std::size_t groups) {
    const auto sums = group_sums(weights, linear_groups(weights, groups), groups);
    return *std::max_element(sums.begin(), sums.end());
  };
  std::map<std::size_t, double> key_largest;
  std::map<std::size_t, double> domain_largest;
  auto key_max = [&](std::size_t n) {
    auto it = key_largest.find(n);
    if (it == key_largest.end()) it = key_largest.emplace(n, largest_group(key_weights, n)).first;
    return it->second;
  };
  auto domain_max = [&](std::size_t n) {
    auto it = domain_largest.find(n);
    if (it == domain_largest.end()) {
      it = domain_largest.emplace(n, largest_group(domain_weights, n)).first;
    }
    return it->second;
  };
  // Grows by a quarter at a time, so that long lists need few steps.
  auto grown = [](std::size_t n, std::size_t most) {
    return std::min(most, std::max(n + 1, n + n / 4));
  };
  const std::size_t domain_count = domain_weights.size();
  for (;;) {
    const bool fits =
        request.count <= request.part_limit ||
        expected_count(request.count, key_max(a) * domain_max(b)) + 1 <= request.part_limit;
    if (fits && static_cast<std::uint64_t>(a) * b >= wanted_parts) break;
    const bool more_keys = a < positive_keys;
    const bool more_domains = b < domain_count;
    if (!more_keys && !more_domains) break;
    if (more_keys && more_domains) {
      const std::size_t a2 = grown(a, positive_keys);
      const std::size_t b2 = grown(b, domain_count);
      if (key_max(a2) * domain_max(b) <= key_max(a) * domain_max(b2)) {
        a = a2;
      } else {
        b = b2;
      }
    } else if (more_keys) {
      a = grown(a, positive_keys);
    } else {
      b = grown(b, domain_count);
    }
  }
  return {a, b};
}

}  // namespace

Result<PartitionPlan, PlanError> PartitionPlan::make(const Settings& settings,
                                                     const PlanRequest& request) {
  PartitionPlan plan;
  plan.distinct_ = settings.distinct;
  plan.first_names_ = settings.first_names;
  plan.first_cache_ = settings.first_cache;
  DomainShares domains = domain_shares(settings);
  KeyShares keys = key_shares(settings, request.count, domains.weights.size());
  plan.keys_ = std::move(keys.keys);

  // What the lists allow: how many parts, and how small the largest indivisible cell can be.
  std::size_t positive_keys = 0;
  double largest_key = 0;
  for (const double w : keys.weights) {
    positive_keys += w > 0 ? 1 : 0;
    largest_key = std::max(largest_key, w);
  }
  const double largest_domain = *std::max_element(domains.weights.begin(), domains.weights.end());
  plan.max_parts_ = static_cast<std::uint64_t>(positive_keys) * domains.weights.size();
  if (request.min_parts > plan.max_parts_) {
    return PlanError{PlanError::Kind::TooFewParts, 0, plan.max_parts_};
  }
  const std::uint64_t largest_cell = expected_count(request.count, largest_key * largest_domain);
  if (request.count > request.part_limit && largest_cell + 1 > request.part_limit) {
    return PlanError{PlanError::Kind::CellTooLarge, largest_cell, plan.max_parts_};
  }

  const std::uint64_t wanted_parts =
      request.min_parts <= 1 ? 1 : std::min(plan.max_parts_, request.min_parts * PARTS_PER_SHARD);
  const auto [a, b] =
      choose_groups(keys.weights, domains.weights, positive_keys, wanted_parts, request);

  // The parts: every key group at every domain group, the count apportioned by their shares.
  const std::vector<std::size_t> key_group = linear_groups(keys.weights, a);
  const std::vector<std::size_t> domain_group = linear_groups(domains.weights, b);
  plan.key_group_ = key_group;
  plan.key_group_count_ = a;
  const std::vector<double> key_sums = group_sums(keys.weights, key_group, a);
  const std::vector<double> domain_sums = group_sums(domains.weights, domain_group, b);
  plan.domain_group_lists_.assign(b, {});
  for (std::size_t d = 0; d < domains.forms.size(); ++d) {
    auto& list = plan.domain_group_lists_[domain_group[d]];
    list.insert(list.end(), domains.forms[d].begin(), domains.forms[d].end());
  }
  std::vector<double> shares;
  for (std::size_t k = 0; k < a; ++k) {
    for (std::size_t d = 0; d < b; ++d) {
      plan.parts_.push_back({k, d, 0});
      shares.push_back(key_sums[k] * domain_sums[d]);
    }
  }
  const std::vector<std::uint64_t> counts = apportion(request.count, shares);
  for (std::size_t p = 0; p < plan.parts_.size(); ++p) plan.parts_[p].count = counts[p];
  if (plan.largest_part() > request.part_limit) {
    return PlanError{PlanError::Kind::CellTooLarge, largest_cell, plan.max_parts_};
  }
  return plan;
}

std::uint64_t PartitionPlan::largest_part() const {
  std::uint64_t most = 0;
  for (const PartSpec& p : parts_) most = std::max(most, p.count);
  return most;
}

PartLists PartitionPlan::lists_for(std::size_t i, std::optional<std::uint64_t> run_seed) const {
  const PartSpec& shape = parts_[i];
  PartLists lists;
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    if (key_group_[k] == shape.key_group) lists.first_keys.push_back(keys_[k]);
  }
  lists.owns_user_cells =
      std::binary_search(lists.first_keys.begin(), lists.first_keys.end(), USER_KEY);
  auto owned = [&](const NameList& names) {
    std::vector<std::string> kept;
    std::vector<std::string> displays;
    for (std::size_t n = 0; n < names.size(); ++n) {
      const auto key = name_key(names.lower(n), names.initial(n));
      if (key && std::binary_search(lists.first_keys.begin(), lists.first_keys.end(),
                                    cell_code_point(*key, distinct_))) {
        kept.emplace_back(names.text(n));
        if (names.has_displays()) displays.emplace_back(names.display(n));
      }
    }
    if (names.has_displays()) return std::make_shared<const NameList>(kept, displays);
    return std::make_shared<const NameList>(kept);
  };
  if (cached_group_ != shape.key_group) {
    cached_names_ = owned(*first_names_);
    cached_cache_ = owned(*first_cache_);
    cached_group_ = shape.key_group;
  }
  lists.first_names = cached_names_;
  lists.first_cache = cached_cache_;
  lists.domains =
      std::make_shared<const std::vector<std::string>>(domain_group_lists_[shape.domain_group]);
  if (run_seed) lists.seed = part_seed(*run_seed, i);
  return lists;
}

std::pair<std::size_t, std::size_t> PartitionPlan::shard_range(std::uint64_t k,
                                                               std::uint64_t n) const {
  // Contiguous groups of parts balanced by count; every part weighs one more than its count, so
  // that they are spread too and every shard has at least one part.
  std::vector<double> weights;
  for (const PartSpec& p : parts_) weights.push_back(static_cast<double>(p.count) + 1);
  const std::vector<std::size_t> group_of = linear_groups(weights, static_cast<std::size_t>(n));
  std::size_t first = parts_.size();
  std::size_t last = 0;
  for (std::size_t p = 0; p < parts_.size(); ++p) {
    if (group_of[p] == k) {
      first = std::min(first, p);
      last = p + 1;
    }
  }
  if (first > last) first = last;
  return {first, last};
}

}  // namespace corvane
