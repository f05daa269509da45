#pragma once
// How many distinct addresses a generator's lists can form at all, so that a run can say
// beforehand when its request goes beyond them (the rest would be numbered fallbacks).
//
// The estimate counts, for each of the five patterns, the user parts its names and numbers can
// build within the length range, and multiplies their sum by the number of distinct domains:
// - names: the distinct lower-case forms of the word list together with the pre-generated
//   (cached) names, first and last apart; fresh Markov names are left out, as they cannot be
//   counted beforehand (a word-level model trained on a list of names mostly repeats them),
//   except a letter model's, counted by length as every name it can spell (when fresh names
//   are drawn at all);
// - initials: the distinct lower-case initials of the first names;
// - numbers: every number either generator may append to that pattern (the sequential one
//   draws 0 to SEQUENTIAL_NUMBER_MAX, 0 meaning none where the pattern may go without; the
//   chunks draw from the pattern's own range; see patterns.hpp), grouped by their count of
//   digits;
// - lengths: pairs are counted by length classes, so the count is exact for the range;
// - domains: distinct when compared without regard to ASCII case; an empty list is the
//   example domain.
// Two different choices can still spell the same user part ("ann" + "aberg" and "anna" +
// "berg"); such coincidences are not subtracted, so the figure is a little high for large
// lists, which only makes the warning more cautious.

#include <array>
#include <cstdint>
#include <iterator>
#include <map>

#include "generator/addresses/patterns.hpp"
#include "generator/generation/settings.hpp"

namespace corvane {

struct AddressEstimate {
  // Distinct user parts within the length range, summed over the patterns (saturating).
  std::uint64_t user_parts = 0;
  std::uint64_t domains = 0;
  // user_parts times domains (saturating).
  std::uint64_t addresses = 0;
  // user_parts by pattern (in the order of PATTERNS; saturating).
  std::array<std::uint64_t, std::size(PATTERNS)> pattern_user_parts{};
};

AddressEstimate estimate_distinct_addresses(const Settings& settings);

// How many numbers of each count of digits `pattern` may end in, as either generator draws
// them (the sequential attempts' and the chunks' ranges); at 0, the form without a number.
std::map<std::size_t, std::uint64_t> number_lengths(const Pattern& pattern);

}  // namespace corvane
