#pragma once
// The first pass: a run's (or part's) count made by parallel chunks at once, freed of repeats
// and of what the generator must not produce. Its addresses are sorted, or (a run with a
// progress bar above SORTING_LIMIT) kept in the order the chunks made them, which is then the
// output's. What it leaves short is the top-up's (top_up.hpp), which leans by how it drew.

#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>

#include "generator/addresses/address_list.hpp"
#include "generator/addresses/patterns.hpp"
#include "generator/base/result.hpp"
#include "generator/generation/address_estimate.hpp"
#include "generator/generation/generator.hpp"
#include "generator/generation/pattern_walks.hpp"

namespace corvane {

// Below this many draws the attempt loop is as quick as a round of chunks: a first pass of
// fewer draws by the table, and a shortfall below it is left to the attempts.
inline constexpr std::uint64_t ROUND_MINIMUM = 50000;

// Above this count, a run with a progress bar keeps chunk order instead of sorting.
inline constexpr std::uint64_t SORTING_LIMIT = 49999;

// Called with the number of addresses the result is sure to hold: the count kept once repeats
// are removed, then after every round and step of the top-up, reaching the count with the last.
using PositionSink = std::function<void(std::uint64_t)>;

// How a first pass drew: its patterns' weights and numbers, and the room the estimate gives
// each pattern, by which the rounds after it lean.
struct FirstPass {
  AddressEstimate room;
  PatternWeights patterns = PatternWeights::table();
  bool sequential_numbers = false;
  // Where the first pass walked the patterns' addresses instead of drawing them: the walks as
  // it left them, which the rounds go on with.
  std::shared_ptr<const PatternWalks> walks;
};

// Each first pass returns STOPPED where the generator's stop flag was seen.
using MadeList = Result<AddressList, std::error_code>;

// The chunks' addresses, sorted, free of repeats and indexed, with `first` set to how it drew.
// Where by the room's model the table's draws would keep less than FIRST_PASS_LEANS_BELOW and
// the names are listed (not made by a letter model), its chunks walk the patterns' addresses
// instead, each pattern's walk as far as the rounds would have taken it over `count` places;
// the rounds then go on from there.
MadeList generate_first_pass(Generator& generator, std::uint64_t count, FirstPass& first);

// The chunks' addresses in the order they were made, free of repeats (the first of each
// stays) without a sort and indexed by fingerprint for the top-up's searches. Where it walks,
// its places are taken in a keyed order that mixes the patterns. `set_position`, if given,
// hears the count it kept.
MadeList generate_first_pass_in_chunk_order(Generator& generator, std::uint64_t count,
                                            FirstPass& first,
                                            const PositionSink& set_position = {});

// A progress run's first pass: in chunk order above SORTING_LIMIT; below, sorted (drawn by
// the table's weights, as any first pass of so few), its arenas kept. `set_position` hears
// the count it kept.
MadeList generate_first_pass_with_progress(Generator& generator, std::uint64_t count,
                                           FirstPass& first, const PositionSink& set_position);

}  // namespace corvane
