#pragma once
// The top-up: makes what a first pass left short of the count, appending to its list so that
// other threads can meanwhile read (and write out) what the first pass made.
//
// Words, as this program uses them:
// - first pass: the count made at once by parallel chunks, freed of repeats (first_pass.hpp).
// - round: one go of parallel chunks over part of a large shortfall; its new addresses are
//   tested against what is kept and appended. Rounds go on while what is missing is large and
//   a round still keeps a fair share of what it made.
// - step: one call of the attempt loop, which makes up to TOP_UP_STEP addresses one at a time
//   on the calling thread: the rest after the rounds, down to the last address.
// - block: where it can, a step makes ATTEMPT_BLOCK positions of the attempt loop on all
//   cores instead: each position's attempts from a stream of its own, against what was kept
//   when the block began, its numbered form carrying the number its position gives; then
//   settled in position order (an address two positions made goes to the first, the other
//   tries again). Blocks keep the attempt loop's limit of MAX_ATTEMPTS attempts; once a block
//   found the lists spent (fewer than one position in SPENT_STREAK found a free attempt), the
//   positions of the next make SPENT_BLOCK_ATTEMPTS each, which also gives the numbered form
//   its user part: past the lists, the numbered space is walked a position at a time.
// - walk: a pattern's addresses taken in a keyed order, each once (pattern_walks.hpp); where
//   the patterns can be walked, rounds walk them instead of drawing.
// - stretch: the places of every walk that one first pass or round makes.
// - leaning: weighting the patterns by the share of their room still free, so that a round
//   draws (or walks) mostly where new addresses are still to be had (pattern_room.hpp).
//
// TopUp owns the whole shortfall: each step() makes one round while rounds go on, then one
// step of the attempt loop, and says whether more is to come, so that a caller can run it
// between other work (the writer's side work) or to its end.

#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "generator/addresses/address_list.hpp"
#include "generator/generation/first_pass.hpp"
#include "generator/generation/generator.hpp"

namespace corvane {

// Addresses the attempt loop makes in one step, between two looks at the caller's progress.
inline constexpr std::uint64_t TOP_UP_STEP = 4096;
// Positions a block makes at once, at most (the first makes TOP_UP_STEP, each next twice as
// many as the last): enough for every core to have a share worth starting, few
// enough that a block's addresses cost little memory and the progress moves often.
inline constexpr std::uint64_t ATTEMPT_BLOCK = 65536;
// A position's attempts in a block after one that found the lists spent. Eight, as the
// attempt loop makes, cost a fifth more time in a run of numbered forms and there find
// nothing: a block of them found fewer than one free attempt in SPENT_STREAK positions.
inline constexpr std::size_t SPENT_BLOCK_ATTEMPTS = 1;

class TopUp {
 public:
  // The top-up of `list`, which holds what the first pass described by `first` made, to
  // `count` addresses. Readies the generator's filter and the list's appends for it (the
  // addresses in the list now stay where they are). `list` and `generator` must outlive it.
  // `set_position`, if given, hears the list's size after each round that kept something and
  // after each step.
  TopUp(Generator& generator, AddressList& list, std::uint64_t count, const FirstPass& first,
        PositionSink set_position = {});
  ~TopUp();
  TopUp(const TopUp&) = delete;
  TopUp& operator=(const TopUp&) = delete;

  // Makes one round, or one step of the attempt loop; returns whether more is to come (not
  // after a stop: see error).
  bool step();
  // Steps to the end; returns error().
  std::error_code run() {
    while (step()) {
    }
    return error_;
  }
  // STOPPED once a round or step saw the generator's stop flag (the list then holds fewer
  // than the count, and nothing more is made); nothing otherwise.
  std::error_code error() const { return error_; }

 private:
  struct Rounds;
  enum class Phase { Rounds, Attempts, Done };

  // Makes the next round; false where there is none (the rounds are over, or stopped).
  bool next_round();
  // Sets the rounds up; false where the shortfall is too small for rounds.
  bool begin_rounds();
  // Makes one round of `ask` by `patterns` (at `stretch`'s places, if given) and appends what
  // it keeps of at most `most`; returns how many, or nothing when stopped.
  std::optional<std::uint64_t> make_round(std::uint64_t ask, std::uint64_t most,
                                          const PatternWeights& patterns,
                                          const WalkStretch* stretch);
  void begin_attempts();
  void attempt_step();
  void attempt_block();

  Generator& generator_;
  AddressList& list_;
  std::uint64_t count_;
  FirstPass first_;
  PositionSink set_position_;
  Phase phase_ = Phase::Rounds;
  // Made by the first round.
  std::unique_ptr<Rounds> rounds_;
  // The attempts' prefix of the list to search: the sorted or indexed part.
  std::size_t kept_ = 0;
  std::uint64_t missing_ = 0;
  // Whether the attempts are made in blocks, and whether the last block found the lists spent.
  bool blocks_ = false;
  bool spent_ = false;
  std::uint64_t block_size_ = TOP_UP_STEP;
  std::vector<Generator::BlockSlot> slots_;
  Generator::SeenInBlock seen_;
  std::vector<UniquenessFilter::Probes> probes_;
  std::error_code error_;
};

// What a whole run with a progress bar makes: its first pass (generate_first_pass_with_progress)
// and the top-up to the end, `set_position` hearing each. STOPPED where either saw the stop.
MadeList generate_parallel_with_progress(Generator& generator, std::uint64_t count,
                                         const PositionSink& set_position);

}  // namespace corvane
