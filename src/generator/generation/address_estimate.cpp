#include "generator/generation/address_estimate.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "generator/addresses/patterns.hpp"
#include "generator/base/unicode_text.hpp"

namespace corvane {

namespace {

__extension__ using Wide = unsigned __int128;

std::uint64_t saturate(Wide value) {
  return value > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(value);
}

// How many entries there are of each byte length.
using Lengths = std::map<std::size_t, std::uint64_t>;

// Distinct lower-case names (and initials) of a word list and its cache, by length.
struct NameLengths {
  Lengths names;
  Lengths initials;
};

NameLengths distinct_lengths(const NameList& words, const NameList& cache) {
  NameLengths out;
  std::unordered_set<std::string_view> names;
  std::unordered_set<std::string_view> initials;
  names.reserve(words.size() + cache.size());
  for (const NameList* list : {&words, &cache}) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (names.insert(list->lower(i)).second) ++out.names[list->lower(i).size()];
      if (initials.insert(list->initial(i)).second) ++out.initials[list->initial(i).size()];
    }
  }
  return out;
}

// The numbers a pattern may end in, as closed ranges; `none` adds the form without a number.
Lengths lengths_of_ranges(std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges, bool none) {
  Lengths out;
  if (none) out[0] = 1;
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
  for (const auto& range : ranges) {
    if (range.first > range.second) continue;
    if (!merged.empty() && range.first <= merged.back().second + 1) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  for (const auto& [low, high] : merged) {
    // Digit classes [1, 9], [10, 99], ...; 0 is written as one digit.
    std::uint64_t class_low = 0;
    std::uint64_t class_high = 9;
    for (std::size_t digits = 1; digits <= 20; ++digits) {
      const std::uint64_t from = std::max(low, class_low);
      const std::uint64_t to = std::min(high, class_high);
      if (from <= to) out[digits] += to - from + 1;
      if (class_high > UINT64_MAX / 10) {
        class_low = class_high + 1;
        class_high = UINT64_MAX;
      } else {
        class_low = class_high + 1;
        class_high = class_high * 10 + 9;
      }
      if (class_low == 0 || class_low > high) break;
    }
  }
  return out;
}

// Combinations of one entry from each histogram whose lengths plus `extra` lie in the range.
Wide combinations(const std::vector<const Lengths*>& parts, std::size_t extra,
                  std::uint64_t min_length, std::uint64_t max_length) {
  // Folded one histogram at a time into a histogram of summed lengths.
  std::map<std::uint64_t, Wide> sums{{extra, 1}};
  for (const Lengths* part : parts) {
    std::map<std::uint64_t, Wide> next;
    for (const auto& [sum, ways] : sums) {
      for (const auto& [length, count] : *part) {
        const std::uint64_t total = sum + length;
        if (total > max_length) break;  // lengths ascend
        Wide& slot = next[total];
        slot += ways * count;
      }
    }
    sums = std::move(next);
  }
  Wide total = 0;
  for (const auto& [sum, ways] : sums) {
    if (sum >= min_length && sum <= max_length) total += ways;
  }
  return total;
}

// Adds a letter model's names (or initials) by length: it makes names of its list's lengths
// without end, so they are counted as what it can spell, however unlikely. Each length's count
// is capped at 2^40 (far beyond any run), so that products of three histograms stay within
// 128 bits.
void add_counts(Lengths& into, const std::map<std::size_t, std::uint64_t>& counts) {
  constexpr std::uint64_t CAP = std::uint64_t{1} << 40;
  for (const auto& [length, count] : counts) {
    std::uint64_t& slot = into[length];
    slot = std::min(CAP, std::min(slot, CAP) + std::min(count, CAP));
  }
}

}  // namespace

Lengths number_lengths(const Pattern& pattern) {
  if (!pattern.numbered) return {{0, 1}};
  // The sequential generator's numbers (0 is none, or drawn again where one is needed) and
  // the chunks'.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges{
      {1, SEQUENTIAL_NUMBER_MAX}, {pattern.chunk_numbers.min, pattern.chunk_numbers.max}};
  if (pattern.needs_number) ranges.emplace_back(FIRST_NUMBER_REDRAW.min, FIRST_NUMBER_REDRAW.max);
  return lengths_of_ranges(std::move(ranges), !pattern.needs_number);
}

AddressEstimate estimate_distinct_addresses(const Settings& settings) {
  AddressEstimate estimate;
  std::unordered_set<std::string> domains;
  for (const std::string& domain : *settings.domains) {
    domains.insert(text::ascii_lower(domain));
  }
  estimate.domains = domains.empty() ? 1 : domains.size();

  const std::uint64_t min_length = settings.min_length;
  const std::uint64_t max_length = settings.max_length;
  if (min_length > max_length) return estimate;

  NameLengths first = distinct_lengths(*settings.first_names, *settings.first_cache);
  NameLengths last = distinct_lengths(*settings.last_names, *settings.last_cache);
  if (settings.first_letters && settings.mix.markov_percent > 0 && !settings.fast_mode) {
    add_counts(first.names, settings.first_letters->name_counts());
    add_counts(first.initials, settings.first_letters->initial_counts());
    add_counts(last.names, settings.last_letters->name_counts());
  }
  Wide users = 0;
  for (std::size_t index = 0; index < std::size(PATTERNS); ++index) {
    const Pattern& pattern = PATTERNS[index];
    std::vector<const Lengths*> parts{pattern.initial_only ? &first.initials : &first.names};
    if (pattern.with_last) parts.push_back(&last.names);
    Lengths numbers;
    if (pattern.numbered) {
      numbers = number_lengths(pattern);
      parts.push_back(&numbers);
    }
    const Wide these = combinations(parts, pattern.separator, min_length, max_length);
    estimate.pattern_user_parts[index] = saturate(these);
    users += these;
  }
  estimate.user_parts = saturate(users);
  estimate.addresses = saturate(static_cast<Wide>(estimate.user_parts) * estimate.domains);
  return estimate;
}

}  // namespace corvane
