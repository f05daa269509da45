#pragma once
// Pattern walks: each pattern's addresses as the places of a space of (first name or initial,
// last name, number, domain), taken in the order of a keyed permutation, so that a walk makes
// no address twice and what a stretch of it makes favours no names. Where the patterns of two
// names fill, the first pass walks instead of drawing, and the top-up's rounds go on with the
// walks where it left them; each takes a stretch of every walk, its share leaning towards the
// patterns with room left.

#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "generator/addresses/patterns.hpp"
#include "generator/base/keyed_permutation.hpp"
#include "generator/generation/address_estimate.hpp"
#include "generator/generation/pattern_room.hpp"
#include "generator/generation/settings.hpp"
#include "generator/names/name_list.hpp"

namespace corvane {

// A name as an entry of one of the generator's lists.
struct ListedName {
  const NameList* list;
  std::size_t index;
};
using DistinctNames = std::vector<ListedName>;
// Each distinct address form of the word list and then of the cache, once: where a name is in
// the list many times (names-en holds its common first names dozens of times), drawing from
// the list finds the rare ones only after many repeats of the common ones.
std::shared_ptr<const DistinctNames> distinct_names(const NameList& words, const NameList& cache);

// The names the top-up's rounds draw evenly and the walks go through: with the word models
// only (a letter model's names are made, not listed), and none where a list is empty.
struct DistinctLists {
  std::shared_ptr<const DistinctNames> first;
  std::shared_ptr<const DistinctNames> last;

  static DistinctLists of(const Settings& settings);
};

// One pattern's walk.
// What a place of a pattern's walk stands for: its domain, number, last name and first name
// (or initial), each as an index into the walk's own.
struct WalkPlace {
  std::uint64_t domain;
  std::uint64_t number;
  std::uint64_t last_index;
  std::uint64_t first_index;
};

struct PatternWalk {
  std::uint64_t firsts = 0;  // distinct first names, or their distinct initials
  std::uint64_t lasts = 1;   // distinct last names; 1 where the pattern shows none
  std::uint64_t numbers = 1;
  std::uint64_t first_number = 0;  // the number of the first of them (0: none)
  std::uint64_t domains = 1;
  std::uint64_t size = 0;  // their product; 0 where it is too large to walk
  std::uint64_t walked = 0;
  KeyedPermutation order;

  // The place `place` of the walk taken apart: domains vary fastest, then numbers, then last
  // names, then first names.
  WalkPlace at(std::uint64_t place) const {
    std::uint64_t rest = place;
    const std::uint64_t domain = rest % domains;
    rest /= domains;
    const std::uint64_t number = first_number + rest % numbers;
    rest /= numbers;
    return {domain, number, rest % lasts, rest / lasts};
  }

  // The share of the walk not yet walked.
  double share_ahead() const {
    return walked < size ? 1 - static_cast<double>(walked) / static_cast<double>(size) : 0;
  }
};

// The walks, one per pattern, and the names they walk through.
struct PatternWalks {
  std::shared_ptr<const DistinctNames> first;
  std::shared_ptr<const DistinctNames> last;
  // The first names by initial: initial g's are by_initial[initial_begin[g] ..
  // initial_begin[g + 1]).
  DistinctNames by_initial;
  std::vector<std::size_t> initial_begin;
  std::array<PatternWalk, std::size(PATTERNS)> patterns;
  // Picks the name a record shows where the address does not: the first name behind an
  // initial, the last name beside a pattern without one.
  std::uint64_t pick_key = 0;
};

// The walks through the generator's lists: none with the letter models, or where a pattern
// that has room (by `room`) has too many places to walk.
std::unique_ptr<PatternWalks> make_walks(const Settings& settings, const DistinctLists& names,
                                         const AddressEstimate& room);

// The places of each pattern's walk that one first pass or round makes: [from, from + count).
struct WalkStretch {
  const PatternWalks* walks = nullptr;
  std::array<std::uint64_t, std::size(PATTERNS)> from{};
  std::array<std::uint64_t, std::size(PATTERNS)> count{};
  // Where set, the chunks take the places in the order of this permutation of the stretch's
  // (the patterns' places one pattern after another otherwise): where the chunks' order is the
  // output's, the patterns then come mixed.
  bool mixed = false;
  KeyedPermutation mixing;

  std::uint64_t places() const;
  // Mixes the patterns' places by a key drawn from `stream_seed`.
  void mix(std::uint64_t stream_seed);
};

// The stretch a walking first pass of `count` makes: as rounds would share the places out,
// each pattern by its table weight times the share of its walk still ahead. Advances the walks.
WalkStretch first_pass_stretch(PatternWalks& walks, std::uint64_t count);
// The stretch of about `ask` places a round makes, shared out by `patterns` and bounded by
// what each walk has left (the walks are not advanced: see advance).
WalkStretch round_stretch(const PatternWalks& walks, std::uint64_t ask,
                          const PatternWeights& patterns);
// Moves each walk past its part of `stretch`.
void advance(PatternWalks& walks, const WalkStretch& stretch);

}  // namespace corvane
