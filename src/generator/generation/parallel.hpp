#pragma once
// Generation of a whole run's (or part's) addresses: the count is cut into chunks that run on
// the data-parallel pool, each drawing from a random stream of its own (so the same seed gives
// the same chunks whichever thread runs them) and reading only the generator's shared lists;
// the joined result is freed of repeats, and the shortfall is made up by the top-up: parallel
// rounds for a large one, then the generator's filtered attempt loop on the calling thread.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "generator/addresses/address_list.hpp"
#include "generator/addresses/patterns.hpp"
#include "generator/base/random.hpp"
#include "generator/generation/address_estimate.hpp"
#include "generator/generation/generator.hpp"
#include "generator/names/fresh_names.hpp"
#include "generator/names/name_list.hpp"

namespace corvane {

struct ChunkPlan {
  std::uint64_t count = 0;
  std::uint64_t chunk_size = 0;
  std::uint64_t chunk_count = 0;

  // chunk_size = max(count / threads, 1000); chunk_count = ceil(count / chunk_size).
  static ChunkPlan make(std::uint64_t count, std::uint64_t threads);
  std::uint64_t begin(std::uint64_t chunk) const { return chunk * chunk_size; }
  std::uint64_t size(std::uint64_t chunk) const;
};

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

// A stretch of the top-up's walks through the patterns' addresses, made by one slice
// (parallel.cpp).
struct SliceWalk;
// The walks of the top-up's rounds through every pattern's addresses (parallel.cpp).
struct RoundWalks;

// What every chunk reads: the generator's settings (the lists by shared handle), and the
// chunks' plan.
struct ChunkView : Settings {
  // The progress variant's rule when the Markov share is 0: a cache name with probability 0.6.
  bool markov_off = false;
  // Numbers as the sequential attempts draw them (0 to SEQUENTIAL_NUMBER_MAX, 0 none where the
  // pattern may go without) instead of the pattern's narrower chunk range: the top-up's rounds,
  // which come when the chunks' own range has run short.
  bool sequential_numbers = false;
  // The weights the chunks draw the patterns by.
  PatternWeights patterns = PatternWeights::table();
  // Where set, names are drawn from these evenly instead of from the sources as the mix has
  // it: the top-up's rounds, which make what the first pass left, and there every name that
  // can still form a new address is as good as any other.
  std::shared_ptr<const DistinctNames> first_distinct;
  std::shared_ptr<const DistinctNames> last_distinct;
  // Where set, the chunks make the addresses at the slice's places of the walks instead of
  // drawing them.
  std::shared_ptr<const SliceWalk> walk;
  // Chunk i draws from stream CHUNK_STREAMS + i of `stream_seed`, whichever thread runs it.
  ChunkPlan plan;
  // With the letter models and names carried: the word lists' positions, so that a made name
  // that spells a list entry shows as that entry, as in the top-up (null: none is looked up).
  std::shared_ptr<const EntryPositions> first_entries;
  std::shared_ptr<const EntryPositions> last_entries;

  static ChunkView of(const Generator& generator, const ChunkPlan& plan);
};

// A chunk redraws an address whose user part is outside the length range at most this many
// times before leaving its place to the sequential top-up.
inline constexpr int CHUNK_DRAWS = 10;

// Makes chunk `index` into arena `index` of `list`, writes its references from the chunk's
// first position on. Returns how many were kept.
std::size_t generate_chunk(const ChunkView& view, std::uint64_t index, AddressList& list, Rng& rng);

// The pool's worker count (one per logical processor by default).
std::uint64_t worker_threads();

// A seeded run cuts its count as if for this many threads, whatever the machine has, so that
// its chunks (and so its addresses) are the same everywhere.
inline constexpr std::uint64_t SEEDED_PLAN_THREADS = 16;
// The plan for a run of `count` by this generator.
ChunkPlan plan_for(const Generator& generator, std::uint64_t count);

// The patterns' weights for the next slice of the top-up. A pattern's user parts at every
// domain (as the estimate counts them) are taken as a space its draws fall on evenly: after
// `drawn` draws, a share e^(-drawn/room) is still free, and the pattern's weight is the table's
// times that share. By the time a run falls short, the patterns of two names are mostly taken
// (names-en at four domains: 2.8 million each) while an initial, a last name and a number have
// room for a hundred million; drawn by the table's weights, most of a slice would be repeats.
// Where every pattern is as free as the table has it, the table itself.
PatternWeights leaning_weights(const AddressEstimate& room,
                               const std::array<double, std::size(PATTERNS)>& drawn);
// The same from the share of each pattern's room still free.
PatternWeights leaning_weights_by_free(const std::array<double, std::size(PATTERNS)>& free);
// The weights a first pass of `count` draws by: the table's, unless by the model above the
// table's would keep less than FIRST_PASS_LEANS_BELOW of the draws (names-en at 40 domains:
// from about 48 million on, where its patterns of two names, 27.6 million addresses each,
// fill). Then each pattern is drawn as often as slices leaning by leaning_weights would have
// drawn it over `count` draws: how often each pattern is drawn decides how many of its draws
// are repeats, not the order of the draws. A first pass with listed names does not draw there
// at all: it walks the patterns' addresses, as the rounds do (generate_first_pass).
inline constexpr double FIRST_PASS_LEANS_BELOW = 0.85;
PatternWeights first_pass_weights(const AddressEstimate& room, std::uint64_t count);
// The share of `count` draws by the table's weights that the model above keeps.
double first_pass_keeps(const AddressEstimate& room, std::uint64_t count);
// Weights in the shares of `weight` (at least one where a weight is above 0), in units of
// 2^-20 of the whole.
PatternWeights scaled_weights(const std::array<double, std::size(PATTERNS)>& weight);

AddressList generate_parallel(Generator& generator, std::uint64_t count);

// Top-up addresses made between two looks at the caller's progress (the writer's, or the
// display's).
inline constexpr std::uint64_t TOP_UP_SLICE = 4096;

// Called with the number of addresses the result is sure to hold: the count kept once repeats
// are removed, then after every slice of the top-up, reaching the count with the last one.
using PositionSink = std::function<void(std::uint64_t)>;

// How a first pass draws: its patterns' weights and numbers, and the room the estimate gives
// each pattern, by which the rounds after it lean.
struct FirstPass {
  AddressEstimate room;
  PatternWeights patterns = PatternWeights::table();
  bool sequential_numbers = false;
  // Where the first pass walked the patterns' addresses instead of drawing them (see
  // generate_first_pass): the walks as it left them, which the rounds go on with.
  std::shared_ptr<const RoundWalks> walks;
};

// generate_sorted's first pass alone: the chunks' addresses, sorted, free of repeats and
// indexed, with `first` set to how it drew. Where by the model above the table's draws would
// keep less than FIRST_PASS_LEANS_BELOW and the names are listed (not made by a letter model),
// its chunks walk the patterns' addresses instead, each pattern's walk as far as the rounds'
// slices would have taken it over `count` places; the rounds then go on from there. Where it
// fell short, the list is ready for the appends of the rest (prepare_appends), so that other
// threads can read what is here while top_up_in_rounds and the attempt loop make the rest.
AddressList generate_first_pass(Generator& generator, std::uint64_t count, FirstPass& first);

// Makes most of a large shortfall after a first pass the way it made its addresses, on every
// core: slices of parallel chunks whose new addresses are appended, until what is missing is
// small or a slice yields little (the lists are running out). The attempt loop, one address
// at a time on one core, then makes the rest. `set_position`, if given, hears the size after
// each slice that kept something.
void top_up_in_rounds(Generator& generator, AddressList& list, std::uint64_t count,
                      const FirstPass& first, const PositionSink& set_position = {});

// generate_parallel without its attempt loop: the chunks' addresses, sorted, free of repeats
// and indexed for the attempt loop's searches (the first `list.indexed_prefix()`), followed by
// what the top-up's parallel rounds made of a large shortfall (sorted runs, not indexed). The
// caller makes up the rest to `count` with `generator.generate_into(list, count - list.size(),
// list.indexed_prefix())`, possibly in slices, and can meanwhile use the addresses already
// here (after `prepare_appends`). Passing list.size() as the sorted prefix would be wrong once
// rounds have appended.
AddressList generate_sorted(Generator& generator, std::uint64_t count);

// Above this count, the progress variant keeps chunk order instead of sorting.
inline constexpr std::uint64_t SORTING_LIMIT = 49999;

// The chunks' addresses in the order they were made, free of repeats (the first of each
// stays) without a sort and indexed for the attempt loop's searches (the first
// `list.indexed_prefix()`), followed by what the top-up's parallel rounds made of a large
// shortfall, as generate_sorted has it. The caller makes the rest to `count` with
// `generator.generate_into(list, count - list.size(), list.indexed_prefix())` (at once or in
// slices, meanwhile using the addresses already here after `prepare_appends`). `set_position`,
// if given, hears the count held once repeats are removed and after each round.
AddressList generate_in_chunk_order(Generator& generator, std::uint64_t count,
                                    const PositionSink& set_position = {});
// Its first pass alone, as generate_first_pass is generate_sorted's (where that one walks,
// this one does too, its places taken in a keyed order that mixes the patterns).
AddressList generate_first_pass_in_chunk_order(Generator& generator, std::uint64_t count,
                                               FirstPass& first,
                                               const PositionSink& set_position = {});

AddressList generate_parallel_with_progress(Generator& generator, std::uint64_t count,
                                            const PositionSink& set_position);

}  // namespace corvane
