#include "generator/generation/top_up.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "generator/base/parallel_for.hpp"
#include "generator/base/system_memory.hpp"
#include "generator/generation/chunks.hpp"
#include "generator/generation/pattern_room.hpp"
#include "generator/generation/pattern_walks.hpp"
#include "generator/generation/repeat_tests.hpp"

namespace corvane {

namespace {

// Rounds draw from streams of their own, apart from the first pass's chunks.
constexpr std::uint64_t ROUND_STREAM_SALT = 0x726f756e'64736c63ULL;  // "roundslc"
// The attempt loop's blocks draw from streams of their own, one for each position.
constexpr std::uint64_t BLOCK_STREAM_SALT = 0x626c6f63'6b736c63ULL;  // "blockslc"

// A round that keeps less than this share of what it made leaves the rest to the attempts: by
// then the lists are spent, and an attempt loop that gives up soon costs less than rounds that
// keep so little. Above it a round still makes an address in less time than the attempt loop
// would, which draws by the table's weights into the fullest patterns.
constexpr double ROUND_YIELD = 0.01;

__extension__ typedef unsigned __int128 Wide;

// What a round works in, kept from one round to the next: fresh pages cost a fault each,
// which where memory is virtualised takes about as long as the round's filter work itself.
struct RoundBuffers {
  std::vector<std::uint8_t> take;
  std::vector<UniquenessFilter::Probes> probes;

  void size_for(std::size_t n) {
    reserve_on_huge_pages(take, n);
    reserve_on_huge_pages(probes, n);
    take.assign(n, 1);
    probes.resize(n);
  }
};

// Clears all but `most` of the set take flags among the first `n`, keeping those whose
// probes' second hash is lowest (ties to the earlier). The hash is keyed and spread evenly, so
// the addresses kept favour no range of bytes, and they do not depend on the threads.
void keep_at_most(std::uint8_t* take, const UniquenessFilter::Probes* probes, std::size_t n,
                  std::size_t most) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += take[i];
  if (count <= most) return;
  std::vector<std::pair<std::uint64_t, std::size_t>> taken;
  taken.reserve(count);
  for (std::size_t i = 0; i < n; ++i) {
    if (take[i]) taken.emplace_back(probes[i].h1, i);
  }
  std::nth_element(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(most), taken.end());
  for (auto it = taken.begin() + static_cast<std::ptrdiff_t>(most); it != taken.end(); ++it) {
    take[it->second] = 0;
  }
}

// One round's chunks: `ask` addresses by `patterns` (or at the stretch's places), drawn from
// the round's own stream, sorted and freed of their own repeats and of what the generator
// must not produce.
Result<AddressList, std::error_code> round_candidates(Generator& generator, std::uint64_t ask,
                                                      std::uint64_t round,
                                                      const PatternWeights& patterns,
                                                      const DistinctLists& names,
                                                      const WalkStretch* stretch) {
  ChunkView view = ChunkView::of(generator, plan_for(generator, ask));
  view.patterns = patterns;
  view.first_distinct = names.first;
  view.last_distinct = names.last;
  if (stretch != nullptr) view.stretch = std::make_shared<const WalkStretch>(*stretch);
  view.stream_seed = splitmix64_mix(generator.settings().stream_seed ^ (ROUND_STREAM_SALT + round));
  // The first pass fell short: its numbers' range is largely taken. The rounds draw from all
  // the numbers the estimate counts, as the attempt loop does.
  view.sequential_numbers = true;
  Result<AddressList, std::error_code> candidates = run_chunks(view);
  if (!candidates.ok()) return candidates;
  // Of an address made twice, the names that come out must not depend on the sort's threads.
  sort_and_drop(candidates.value(), generator, view.carries_names);
  return candidates;
}

// Clears the take flag of each candidate that is in the list's first `kept` or that the
// filter may hold (every earlier round inserted what it appended), and leaves each kept
// candidate's filter hashes in `buffers.probes`. Returns the block size the candidates were
// tested in.
//
// The filter's word is taken without a look at the bytes: it never misses an address it was
// given, and of the new addresses it drops its false-positive rate's share, which costs a
// little yield, never a repeat. Near the end of the lists most candidates are repeats of
// earlier rounds, and the exact search among those took most of a round.
std::size_t test_candidates(Generator& generator, const AddressList& candidates,
                            const AddressList& list, std::size_t kept, RoundBuffers& buffers) {
  const std::size_t n = candidates.size();
  buffers.size_for(n);
  std::vector<std::uint8_t>& take = buffers.take;
  std::vector<UniquenessFilter::Probes>& probes = buffers.probes;
  // Blocks of at most 16384, and a few for each thread (near the end of the lists a round
  // holds a few hundred thousand): which block a candidate is in changes nothing.
  const std::size_t block_size =
      std::clamp<std::size_t>(n / (4 * static_cast<std::size_t>(worker_threads())), 2048, 16384);
  const std::size_t blocks = (n + block_size - 1) / block_size;
  UniquenessFilter& filter = generator.filter();
  for_each_index(blocks, [&](std::size_t b) {
    const std::size_t first = b * block_size;
    const std::size_t last = std::min(n, first + block_size);
    if (kept != 0 && list.indexed_by_fingerprint()) {
      drop_held_by_fingerprint(candidates, first, last, list, kept, take.data());
    } else if (kept != 0) {
      drop_held_in_sorted(candidates, first, last, list, kept, take.data());
    }
    // In byte order the tails lie anywhere in the round's arenas: fetched a stretch ahead.
    constexpr std::size_t FETCH_AHEAD = 16;
    for (std::size_t i = first; i < std::min(last, first + FETCH_AHEAD); ++i) {
      if (take[i]) __builtin_prefetch(candidates.tail_data(candidates.refs()[i]));
    }
    std::string address;
    for (std::size_t i = first; i < last; ++i) {
      if (i + FETCH_AHEAD < last && take[i + FETCH_AHEAD])
        __builtin_prefetch(candidates.tail_data(candidates.refs()[i + FETCH_AHEAD]));
      if (!take[i]) continue;
      probes[i] = filter.hash(text_of(candidates, candidates.refs()[i], address));
    }
    if (filter.inserted() != 0) filter.drop_each_held(probes.data(), take.data(), first, last);
  });
  return block_size;
}

// Keeps at most `most` of the tested candidates, inserts them in the filter (for the next
// round and the attempts that may follow) and appends them to the list. Returns how many were
// appended.
std::uint64_t append_kept(Generator& generator, AddressList& candidates, AddressList& list,
                          RoundBuffers& buffers, std::size_t block_size, std::uint64_t most) {
  const std::size_t n = candidates.size();
  std::vector<std::uint8_t>& take = buffers.take;
  std::vector<UniquenessFilter::Probes>& probes = buffers.probes;
  UniquenessFilter& filter = generator.filter();
  const std::size_t blocks = (n + block_size - 1) / block_size;
  // A round asked for more than is missing, expecting repeats, may find fewer.
  keep_at_most(take.data(), probes.data(), n, static_cast<std::size_t>(most));
  // Each block's bits are set by atomic ORs, so the words do not depend on which thread runs
  // which block.
  for_each_index(blocks, [&](std::size_t b) {
    filter.insert_each(probes.data(), take.data(), b * block_size,
                       std::min(n, (b + 1) * block_size));
  });
  const std::size_t before = list.size();
  std::size_t keeping = 0;
  for (const std::uint8_t t : take) keeping += t;
  filter.count_inserted(keeping);
  // The round's arenas hold the bytes of every address it made. Where it keeps fewer than half
  // (near the end of the lists most are repeats), those kept are copied out and the arenas
  // freed, or the held bytes would grow many times beyond the addresses (and the budget).
  if (keeping * 2 < n || !list.adopt(std::move(candidates), take)) {
    // (Also when there would be more arenas than references can name.)
    list.append_copies(candidates, take);
  }
  return list.size() - before;
}

}  // namespace

// What the rounds keep from one to the next.
struct TopUp::Rounds {
  // The list's size when the rounds began: the first pass's addresses.
  std::size_t kept = 0;
  // The most a round asks for.
  std::uint64_t ask_limit = 0;
  // The draws of each pattern so far (none where the first pass walked).
  PatternShares drawn{};
  RoundBuffers buffers;
  DistinctLists names;
  // Where every pattern can be walked, the rounds walk them: a walk makes each address once,
  // where drawing again and again from what is left of a pattern makes most of them many
  // times over once it is mostly taken. A walking first pass left its walks to go on with.
  std::unique_ptr<PatternWalks> walks;
  // The last round's yield, as what it kept of what it asked for; the first round asks for
  // what is missing.
  std::uint64_t last_taken = 1;
  std::uint64_t last_ask = 1;
  std::uint64_t index = 0;
};

TopUp::TopUp(Generator& generator, AddressList& list, std::uint64_t count, const FirstPass& first,
             PositionSink set_position)
    : generator_(generator),
      list_(list),
      count_(count),
      first_(first),
      set_position_(std::move(set_position)) {
  if (list.size() >= count) {
    phase_ = Phase::Done;
    return;
  }
  generator.expect_top_up(count - list.size());
  list.prepare_appends(static_cast<std::size_t>(count - list.size()));
}

TopUp::~TopUp() = default;

bool TopUp::step() {
  switch (phase_) {
    case Phase::Rounds:
      if (!next_round()) begin_attempts();
      break;
    case Phase::Attempts:
      attempt_step();
      break;
    case Phase::Done:
      break;
  }
  return phase_ != Phase::Done;
}

bool TopUp::begin_rounds() {
  const std::size_t kept = list_.size();
  // Even a shortfall of a few percent is made by rounds: the attempt loop, which runs beside
  // the writing of the first pass, takes far longer an address than a round on every core.
  if (count_ - kept < ROUND_MINIMUM) return false;
  rounds_ = std::make_unique<Rounds>();
  Rounds& r = *rounds_;
  r.kept = kept;
  // Rounds of a sixteenth of the first pass at most, so that a round's addresses cost little
  // beside the whole; or a thirty-second of the count where the first pass kept less than half
  // (a part near the end of its lists): each round tests against all that is held, and rounds
  // sized by a small first pass would be many.
  r.ask_limit =
      std::max<std::uint64_t>(std::max<std::uint64_t>(kept, count_ / 2) / 16, ROUND_MINIMUM);
  list_.prepare_appends(static_cast<std::size_t>(count_ - kept));
  for (std::size_t p = 0; p < std::size(PATTERNS) && first_.walks == nullptr; ++p) {
    r.drawn[p] = static_cast<double>(count_) * first_.patterns.weight[p] / first_.patterns.total;
  }
  r.names = DistinctLists::of(generator_.settings());
  r.walks = first_.walks != nullptr ? std::make_unique<PatternWalks>(*first_.walks)
                                    : make_walks(generator_.settings(), r.names, first_.room);
  return true;
}

std::optional<std::uint64_t> TopUp::make_round(std::uint64_t ask, std::uint64_t most,
                                               const PatternWeights& patterns,
                                               const WalkStretch* stretch) {
  Rounds& r = *rounds_;
  auto candidates = round_candidates(generator_, ask, r.index, patterns, r.names, stretch);
  if (!candidates.ok()) {
    error_ = candidates.error();
    return std::nullopt;
  }
  const std::size_t block_size =
      test_candidates(generator_, candidates.value(), list_, r.kept, r.buffers);
  return append_kept(generator_, candidates.value(), list_, r.buffers, block_size, most);
}

bool TopUp::next_round() {
  if (rounds_ == nullptr && !begin_rounds()) return false;
  Rounds& r = *rounds_;
  const std::uint64_t missing = count_ - list_.size();
  // The draws that would make what is missing at the last yield: asking only for what is
  // missing would, at a yield of a few percent, take a hundred rounds to close the gap.
  const Wide wide_needed =
      (static_cast<Wide>(missing) * r.last_ask + r.last_taken - 1) / r.last_taken;
  const std::uint64_t needed =
      wide_needed > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(wide_needed);
  if (needed < ROUND_MINIMUM) return false;
  std::uint64_t ask = std::min(needed, r.ask_limit);
  const AddressEstimate& room = first_.room;
  std::optional<std::uint64_t> taken;
  if (r.walks != nullptr) {
    // Each pattern's free share: what the first pass left of its room, times what its walk
    // has not yet reached.
    PatternShares free{};
    for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
      free[p] = free_share(r.drawn[p], pattern_space(room, p)) * r.walks->patterns[p].share_ahead();
    }
    const PatternWeights patterns = leaning_weights_by_free(free);
    const WalkStretch stretch = round_stretch(*r.walks, ask, patterns);
    // Every walk is at its end.
    if (stretch.places() == 0) return false;
    ask = stretch.places();
    taken = make_round(ask, missing, patterns, &stretch);
    advance(*r.walks, stretch);
  } else {
    const PatternWeights patterns = leaning_weights(room, r.drawn);
    taken = make_round(ask, missing, patterns, nullptr);
    for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
      r.drawn[p] += static_cast<double>(ask) * patterns.weight[p] / patterns.total;
    }
  }
  if (!taken) return false;
  ++r.index;
  if (set_position_ && *taken != 0) set_position_(list_.size());
  if (static_cast<double>(*taken) < ROUND_YIELD * static_cast<double>(ask)) return false;
  r.last_taken = *taken;
  r.last_ask = ask;
  return true;
}

void TopUp::begin_attempts() {
  if (error_) {
    phase_ = Phase::Done;
    return;
  }
  // The sorted or indexed part; the rounds may have appended after it.
  kept_ = list_.indexed_prefix();
  missing_ = count_ - list_.size();
  list_.prepare_appends(static_cast<std::size_t>(missing_));
  phase_ = missing_ != 0 ? Phase::Attempts : Phase::Done;
  // What is left after rounds that ended because little was missing is made one at a time, as
  // it costs less than readying the blocks; a large rest means the rounds found the lists
  // spent, and its numbered forms are made on all cores.
  blocks_ = missing_ >= ROUND_MINIMUM && generator_.blocks_usable(missing_);
  if (blocks_) generator_.ready_blocks();
}

void TopUp::attempt_step() {
  if (blocks_) {
    attempt_block();
    return;
  }
  const std::uint64_t n = std::min<std::uint64_t>(missing_, TOP_UP_STEP);
  error_ = generator_.generate_into(list_, n, kept_);
  if (error_) {
    phase_ = Phase::Done;
    return;
  }
  missing_ -= n;
  if (set_position_) set_position_(list_.size());
  if (missing_ == 0) phase_ = Phase::Done;
}

void TopUp::attempt_block() {
  if (stop_requested(generator_.settings())) {
    error_ = STOPPED;
    phase_ = Phase::Done;
    return;
  }
  // The first blocks are small: one that finds the lists spent has made few positions at
  // MAX_ATTEMPTS each, and a stop is seen soon.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(missing_, block_size_));
  block_size_ = std::min<std::uint64_t>(2 * block_size_, ATTEMPT_BLOCK);
  const std::size_t attempts = spent_ ? SPENT_BLOCK_ATTEMPTS : MAX_ATTEMPTS;
  const std::uint64_t base = generator_.issued();
  const std::uint64_t streams = splitmix64_mix(generator_.settings().stream_seed ^ BLOCK_STREAM_SALT);
  if (slots_.size() < n) slots_.resize(n);
  // Stretches of positions for the pool; which thread makes which changes nothing.
  constexpr std::size_t STRETCH = 256;
  for_each_index((n + STRETCH - 1) / STRETCH, [&](std::size_t s) {
    for (std::size_t i = s * STRETCH; i < std::min(n, (s + 1) * STRETCH); ++i) {
      Generator::BlockSlot& slot = slots_[i];
      slot.number = base + i;
      slot.rng.emplace(Rng::for_stream(streams, base + i));
      generator_.block_position(slot, *slot.rng, attempts, list_, kept_, nullptr);
    }
    const std::size_t first = s * STRETCH;
    generator_.block_test_numbered(slots_.data() + first, std::min(n, first + STRETCH) - first,
                                   list_, kept_);
  });
  // Settled in position order: each against the block's earlier positions.
  const bool keys = generator_.keeps_keys_now();
  seen_.clear(n);
  std::size_t listed = 0;
  constexpr std::size_t FETCH_AHEAD = 16;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + FETCH_AHEAD < n) seen_.fetch(slots_[i + FETCH_AHEAD], keys);
    Generator::BlockSlot& slot = slots_[i];
    if (!seen_.add_new(slot, keys)) {
      if (slot.listed) {
        generator_.block_position(slot, *slot.rng, attempts, list_, kept_, &seen_);
      } else {
        generator_.block_renumber(slot, list_, kept_, seen_);
      }
      seen_.add_new(slot, keys);
    }
    listed += slot.listed;
  }
  list_.append_each(
      n, [this](std::size_t i) -> std::string_view { return slots_[i].address; },
      [this](std::size_t i) { return slots_[i].names; });
  generator_.take_block(slots_, n, probes_);
  spent_ = listed * SPENT_STREAK < n;
  missing_ -= n;
  if (set_position_) set_position_(list_.size());
  if (missing_ == 0) phase_ = Phase::Done;
}

MadeList generate_parallel_with_progress(Generator& generator, std::uint64_t count,
                                         const PositionSink& set_position) {
  FirstPass first;
  MadeList made = generate_first_pass_with_progress(generator, count, first, set_position);
  if (!made.ok()) return made;
  TopUp top_up(generator, made.value(), count, first, set_position);
  if (const std::error_code error = top_up.run()) return error;
  return made;
}

}  // namespace corvane
