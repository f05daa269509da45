#pragma once
// Chunks: a first pass's or a round's count cut into pieces that run on the data-parallel
// pool, each drawing from a random stream of its own (so that the same seed gives the same
// chunks whichever thread runs them), reading only the generator's shared lists and writing
// into an arena of its own. A chunk either draws its addresses (names, pattern, number and
// domain by the weights and the mix) or makes those at its share of a walk stretch.

#include <cstdint>
#include <memory>
#include <system_error>

#include "generator/addresses/address_list.hpp"
#include "generator/addresses/patterns.hpp"
#include "generator/base/random.hpp"
#include "generator/base/result.hpp"
#include "generator/generation/generator.hpp"
#include "generator/generation/pattern_walks.hpp"
#include "generator/names/fresh_names.hpp"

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
  // Where set, the chunks make the addresses at the stretch's places of the walks instead of
  // drawing them.
  std::shared_ptr<const WalkStretch> stretch;
  // Chunk i draws from stream CHUNK_STREAMS + i of `stream_seed`, whichever thread runs it.
  ChunkPlan plan;
  // With the letter models and names carried: the word lists' positions, so that a made name
  // that spells a list entry shows as that entry, as in the top-up (null: none is looked up).
  std::shared_ptr<const EntryPositions> first_entries;
  std::shared_ptr<const EntryPositions> last_entries;

  static ChunkView of(const Generator& generator, const ChunkPlan& plan);
};

// A chunk redraws an address whose user part is outside the length range at most this many
// times before leaving its place to the top-up's attempts.
inline constexpr int CHUNK_DRAWS = 10;

// Makes chunk `index` into arena `index` of `list`, writes its references from the chunk's
// first position on. Returns how many were kept.
std::size_t generate_chunk(const ChunkView& view, std::uint64_t index, AddressList& list, Rng& rng);

// Runs every chunk of the plan, each into its own arena, and joins the references in chunk
// order. A plan of one chunk runs on the calling thread. STOPPED where a chunk saw the stop
// flag.
Result<AddressList, std::error_code> run_chunks(const ChunkView& view);

// The pool's worker count (one per logical processor by default).
std::uint64_t worker_threads();

// A seeded run cuts its count as if for this many threads, whatever the machine has, so that
// its chunks (and so its addresses) are the same everywhere.
inline constexpr std::uint64_t SEEDED_PLAN_THREADS = 16;
// The plan for `count` addresses by this generator.
ChunkPlan plan_for(const Generator& generator, std::uint64_t count);

}  // namespace corvane
