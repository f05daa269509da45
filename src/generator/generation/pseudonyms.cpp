/*
 * Turns an input's folded text into fake addresses and settles which input keeps which one. Once
 * make has built the walks, from_output turns one output of the keyed function into an address or
 * passes it over; first, next and at all go through it, so a candidate can be made again from its
 * text and number instead of being stored. settle_bucket finds the ranks that lost their first
 * candidate, and resolve_meetings moves such inputs on through next until none is pending.
 */
#include "generator/generation/pseudonyms.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "generator/addresses/key_set.hpp"
#include "generator/addresses/patterns.hpp"
#include "generator/base/parallel_for.hpp"
#include "generator/base/unicode_text.hpp"
#include "generator/generation/address_estimate.hpp"

namespace corvane {

namespace {

__extension__ typedef unsigned __int128 Wide;

// The keyed function's number for the walks' key, apart from every candidate's.
constexpr std::uint64_t WALKS_NUMBER = UINT64_MAX;

// Takes the high half of the 128-bit product, which maps a word evenly onto 0 .. size - 1 without
// a division: word 2^63 with size 10 gives 5.
std::uint64_t scaled(std::uint64_t word, std::uint64_t size) {
  return static_cast<std::uint64_t>((static_cast<Wide>(word) * size) >> 64);
}

}  // namespace

std::string fold_input(std::string_view input) { return text::fold_case(text::trim(input)); }

// The space copies the settings but keeps only a pointer to `prf`, so `prf` must outlive it.
std::optional<PseudonymSpace> PseudonymSpace::make(const Settings& settings, const KeyedPrf& prf,
                                                   std::shared_ptr<const ExcludedSet> excluded) {
  if (settings.first_letters != nullptr || settings.first_names->empty() ||
      settings.last_names->empty()) {
    return std::nullopt;
  }
  PseudonymSpace space;
  space.prf_ = &prf;
  space.settings_ = settings;
  // The space is the word lists': as the pre-generated names' place, the lists once more (so
  // that every estimate and walk below counts each distinct name once).
  space.settings_.first_cache = settings.first_names;
  space.settings_.last_cache = settings.last_names;
  // Set before make_walks, which reads these settings. Candidates are numbered below
  // MAX_CANDIDATES in first and resolve_meetings, so even an input that folds to "walks" does not
  // share this output.
  space.settings_.stream_seed = output_word(prf(WALKS_NUMBER, "walks"), 0);
  const AddressEstimate room = estimate_distinct_addresses(space.settings_);
  DistinctLists names;
  names.first = distinct_names(*settings.first_names, *settings.first_names);
  names.last = distinct_names(*settings.last_names, *settings.last_names);
  std::unique_ptr<PatternWalks> walks = make_walks(space.settings_, names, room);
  if (walks == nullptr) return std::nullopt;
  space.walks_ = std::move(walks);
  space.excluded_ = std::move(excluded);
  space.capacity_ = room.addresses;
  return space;
}

// Bytes 0 to 15 of candidate 0 are the input's rank, so the address is drawn from bytes 16 to 31
// alone. When this returns false, `made` may already hold part of an address and must not be used.
bool PseudonymSpace::from_output(const KeyedPrf::Output& out, PseudonymAddress& made) const {
  const std::uint64_t place_word = output_word(out, 16);
  const std::uint64_t choice_word = output_word(out, 24);
  // The low 32 bits choose the pattern, scaled to 0 .. PATTERN_WEIGHTS - 1; the high 32 are kept
  // for `pick`, so the two choices share no bits.
  const std::uint64_t roll = ((choice_word & 0xffffffff) * PATTERN_WEIGHTS) >> 32;
  const Pattern& pattern = pattern_for_roll(roll);
  // The pattern's index is its offset in the table, so pattern_for_roll has to return a reference
  // into PATTERNS itself, not to a copy.
  const auto p = static_cast<std::size_t>(&pattern - PATTERNS);
  const PatternWalks& walks = *walks_;
  const PatternWalk& walk = walks.patterns[p];
  if (walk.size == 0) return false;
  const std::uint64_t place = walk.order(scaled(place_word, walk.size));
  const auto [domain, number, last_index, first_index] = walk.at(place);
  const std::uint64_t pick = choice_word >> 32;
  ListedName first;
  if (pattern.initial_only) {
    // Here first_index stands for an initial, and the names that have it lie side by side in
    // by_initial. With a group from 40 up to 47, a pick of 23 gives 23 % 7 = 2, so the name at 42.
    const std::size_t begin = walks.initial_begin[first_index];
    const std::size_t count = walks.initial_begin[first_index + 1] - begin;
    first = walks.by_initial[begin + pick % count];
  } else {
    first = (*walks.first)[first_index];
  }
  // A pattern without a last name still needs one for the record's names, so it is drawn from
  // `pick`.
  const ListedName last = (*walks.last)[pattern.with_last ? last_index : pick % walks.last->size()];
  const NameList& firsts = *first.list;
  const NameList& lasts = *last.list;
  std::string& address = made.address;
  // write_user_part writes through a bare pointer, so the string first gets the upper bound of the
  // length and is cut to the real end afterwards.
  address.resize(user_part_bound(firsts.lower(first.index), firsts.initial(first.index),
                                 lasts.lower(last.index)));
  char* end = write_user_part(address.data(), pattern.kind, firsts.lower(first.index),
                              firsts.initial(first.index), lasts.lower(last.index), number);
  const auto user_length = static_cast<std::size_t>(end - address.data());
  // The range, both ends included, applies to the user part alone: the domain is not counted.
  if (user_length < settings_.min_length || user_length > settings_.max_length) return false;
  address.resize(user_length);
  address.push_back('@');
  address.append(settings_.domains->empty() ? EXAMPLE_DOMAIN
                                            : std::string_view((*settings_.domains)[domain]));
  if (excluded_ != nullptr && excluded_->contains(address)) return false;
  made.names =
      NameIds{static_cast<std::uint32_t>(first.index), static_cast<std::uint32_t>(last.index)};
  made.fingerprint = settings_.distinct == DistinctRule::Accents ? accent_fingerprint(address)
                                                                 : address_fingerprint(address);
  return true;
}

// The rank comes from candidate 0 even when that candidate is passed over, so it does not depend
// on the length range or the exclusions.
FirstCandidate PseudonymSpace::first(std::string_view folded) const {
  const KeyedPrf::Output out = (*prf_)(0, folded);
  FirstCandidate candidate;
  candidate.rank = {output_word(out, 0), output_word(out, 8)};
  PseudonymAddress made;
  if (from_output(out, made)) {
    candidate.fingerprint = made.fingerprint;
    return candidate;
  }
  const auto number = next(folded, 1, MAX_CANDIDATES, candidate.fingerprint);
  // An input whose every candidate is passed over keeps number MAX_CANDIDATES: the run
  // refuses such lists beforehand (their space is empty).
  candidate.number = number.value_or(MAX_CANDIDATES);
  return candidate;
}

// `limit` is a bound on the number itself, not a count of tries: from 5 with limit 8, candidates
// 5, 6 and 7 are tried. `fingerprint` is written only on success.
std::optional<std::uint64_t> PseudonymSpace::next(std::string_view folded, std::uint64_t from,
                                                  std::uint64_t limit,
                                                  std::uint64_t& fingerprint) const {
  PseudonymAddress made;
  for (std::uint64_t number = from; number < limit; ++number) {
    if (from_output((*prf_)(number, folded), made)) {
      fingerprint = made.fingerprint;
      return number;
    }
  }
  return std::nullopt;
}

PseudonymAddress PseudonymSpace::at(std::string_view folded, std::uint64_t number) const {
  PseudonymAddress made;
  (void)from_output((*prf_)(number, folded), made);
  return made;
}

// Repeats of an input have equal fingerprints and ranks, so sorting puts them side by side. Ranks
// 2, 2, 5, 5, 9 at one fingerprint give three distinct inputs and the losers 5 and 9, each listed
// once.
BucketOutcome settle_bucket(std::vector<Claim>& claims) {
  sort_range(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) {
    return a.fingerprint != b.fingerprint ? a.fingerprint < b.fingerprint : a.rank < b.rank;
  });
  BucketOutcome outcome;
  for (std::size_t i = 0; i < claims.size(); ++i) {
    const Claim& claim = claims[i];
    if (i != 0 && claims[i - 1].rank == claim.rank) continue;  // a repeat of the input
    ++outcome.distinct;
    // Sorted by rank within a fingerprint: the first of each fingerprint keeps it.
    if (i != 0 && claims[i - 1].fingerprint == claim.fingerprint) {
      outcome.losers.push_back(claim.rank);
    }
  }
  return outcome;
}

Result<MeetingsOutcome, std::error_code> resolve_meetings(const PseudonymSpace& space,
                                                          MovedInputs& moved,
                                                          const FindHolders& find) {
  MeetingsOutcome outcome;
  std::unordered_map<std::uint64_t, InputRank> settled_at;
  std::vector<InputRank> pending;
  for (auto& [rank, input] : moved) {
    if (input.settled) {
      settled_at.emplace(input.fingerprint, rank);
    } else {
      pending.push_back(rank);
    }
  }
  std::unordered_map<std::uint64_t, FirstHolder> holders;
  while (!pending.empty()) {
    ++outcome.rounds;
    // Every unsettled input whose text is known proposes its next candidate; when none is,
    // the texts of the others are filled in first.
    const bool any_known = std::any_of(pending.begin(), pending.end(),
                                       [&moved](const InputRank& r) { return moved.at(r).known; });
    if (!any_known) {
      if (auto error = find({}, moved, holders)) return *error;
    }
    std::vector<InputRank> waiting;
    std::unordered_map<std::uint64_t, std::vector<InputRank>> proposals;
    for (const InputRank& rank : pending) {
      MovedInput& input = moved.at(rank);
      if (!input.known) {
        waiting.push_back(rank);
        continue;
      }
      // Starting after the last number held means an input never returns to an address it lost,
      // and the numbers only grow towards MAX_CANDIDATES, which bounds the rounds of proposals.
      const auto number =
          space.next(input.folded, input.number + 1, MAX_CANDIDATES, input.fingerprint);
      if (!number) return std::make_error_code(std::errc::result_out_of_range);
      input.number = *number;
      proposals[input.fingerprint].push_back(rank);
    }
    std::unordered_set<std::uint64_t> asked;
    for (const auto& entry : proposals) asked.insert(entry.first);
    // Holders found in an earlier round may have moved since, so they are dropped before asking
    // again.
    holders.clear();
    if (auto error = find(asked, moved, holders)) return *error;
    pending = std::move(waiting);
    for (auto& [fingerprint, ranks] : proposals) {
      // The lowest rank wins whatever its standing. If 8 and 5 propose where 6 is settled, 5 takes
      // the address, 8 stays pending, and 6 is unsettled and proposes again next round.
      InputRank winner = *std::min_element(ranks.begin(), ranks.end());
      const auto settled = settled_at.find(fingerprint);
      const auto holder = holders.find(fingerprint);
      if (settled != settled_at.end()) winner = std::min(winner, settled->second);
      if (holder != holders.end()) winner = std::min(winner, holder->second.rank);
      for (const InputRank& rank : ranks) {
        if (rank != winner) pending.push_back(rank);
      }
      if (settled != settled_at.end() && settled->second != winner) {
        moved.at(settled->second).settled = false;
        pending.push_back(settled->second);
      }
      if (holder != holders.end() && holder->second.rank != winner) {
        FirstHolder& first = holder->second;
        // A first holder enters `moved` only when it loses its address. It keeps its first number,
        // so its next proposal is the candidate after that one.
        moved.emplace(first.rank, MovedInput{std::move(first.folded), first.known, first.number,
                                             fingerprint, false});
        pending.push_back(first.rank);
      }
      MovedInput* kept = nullptr;
      // A winner absent from `moved` is a first holder that stays where it is, and nothing needs
      // recording for it.
      if (const auto it = moved.find(winner); it != moved.end()) kept = &it->second;
      if (kept != nullptr && !kept->settled) {
        kept->settled = true;
        settled_at[fingerprint] = winner;
      } else if (settled != settled_at.end() && settled->second != winner) {
        // The address went to a first holder, so the entry of the input that lost it must go, or
        // it would still compete there.
        settled_at.erase(settled);
      }
    }
    // Sorted, so that the proposals' order (and so everything after) is the same every run.
    std::sort(pending.begin(), pending.end());
  }
  outcome.later = moved.size();
  return outcome;
}

}  // namespace corvane
