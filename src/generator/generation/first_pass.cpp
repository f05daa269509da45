#include "generator/generation/first_pass.hpp"

#include <utility>

#include "generator/generation/chunks.hpp"
#include "generator/generation/pattern_room.hpp"
#include "generator/generation/repeat_tests.hpp"

namespace corvane {

namespace {

// The first pass's arenas hold the bytes of every address it made. Where it kept fewer than
// half (a part near the end of its lists keeps a fifth), the kept ones are copied out and the
// arenas freed: the bytes of the repeats would otherwise be held, beyond the budget, while the
// top-up makes the rest.
void drop_spent_arenas(AddressList& list, std::uint64_t made) {
  if (list.size() * 2 < made) list.compact();
}

// How a first pass of `count` draws, or where it walks (`first.walks` set), the stretch of
// the walks it makes, in `stretch`.
FirstPass plan_first_pass(const Generator& generator, std::uint64_t count, WalkStretch& stretch) {
  FirstPass first;
  if (count < ROUND_MINIMUM) return first;
  first.room = estimate_distinct_addresses(generator.settings());
  first.patterns = first_pass_weights(first.room, count);
  const PatternWeights table = PatternWeights::table();
  // Leaning, it draws from all the numbers the estimate counts, as the rounds do.
  first.sequential_numbers = first.patterns.weight != table.weight;
  // Where it would lean, it walks the patterns' addresses if it can: a walk makes each once,
  // where a part of a billion-address run keeps about half of its draws and its rounds then
  // walked through places those draws had mostly taken. Where names are made by the letter
  // models there is nothing to walk, and it draws by the leaning weights.
  if (first_pass_keeps(first.room, count) < FIRST_PASS_LEANS_BELOW) {
    const DistinctLists names = DistinctLists::of(generator.settings());
    if (auto walks = make_walks(generator.settings(), names, first.room)) {
      stretch = first_pass_stretch(*walks, count);
      first.walks = std::move(walks);
    }
  }
  return first;
}

// Whether a first pass's addresses are sorted, or kept in the chunks' order (the progress
// path's), which is then the output's: a walk there takes its places mixed, not one pattern's
// after another's.
enum class FirstPassOrder { Sorted, Chunks };

// What a first pass's chunks read, with `first` set to how they draw (or walk).
ChunkView first_pass_view(const Generator& generator, std::uint64_t count, FirstPassOrder order,
                          FirstPass& first) {
  WalkStretch stretch;
  first = plan_first_pass(generator, count, stretch);
  std::uint64_t places = count;
  if (first.walks != nullptr) {
    places = stretch.places();
    if (order == FirstPassOrder::Chunks) stretch.mix(generator.settings().stream_seed);
  }
  ChunkView view = ChunkView::of(generator, plan_for(generator, places));
  view.patterns = first.patterns;
  view.sequential_numbers = first.sequential_numbers;
  if (first.walks != nullptr) view.stretch = std::make_shared<const WalkStretch>(stretch);
  return view;
}

}  // namespace

MadeList generate_first_pass(Generator& generator, std::uint64_t count, FirstPass& first) {
  ChunkView view = first_pass_view(generator, count, FirstPassOrder::Sorted, first);
  MadeList made = run_chunks(view);
  if (!made.ok()) return made;
  AddressList& list = made.value();
  // Of an address made twice, the names that come out must not depend on the sort's threads.
  sort_and_drop(list, generator, view.carries_names);
  drop_spent_arenas(list, view.plan.count);
  list.build_index(list.size());
  return made;
}

MadeList generate_first_pass_in_chunk_order(Generator& generator, std::uint64_t count,
                                            FirstPass& first, const PositionSink& set_position) {
  ChunkView view = first_pass_view(generator, count, FirstPassOrder::Chunks, first);
  view.markov_off = generator.settings().mix.markov_percent == 0;
  MadeList made = run_chunks(view);
  if (!made.ok()) return made;
  AddressList& list = made.value();
  // By accents the keys are taken in chunk order here too, so the first of each key stays.
  drop_untaken(list, generator);
  list.unique_in_order();
  drop_spent_arenas(list, view.plan.count);
  if (set_position) set_position(list.size());
  return made;
}

MadeList generate_first_pass_with_progress(Generator& generator, std::uint64_t count,
                                           FirstPass& first, const PositionSink& set_position) {
  if (count > SORTING_LIMIT) {
    return generate_first_pass_in_chunk_order(generator, count, first, set_position);
  }
  first = FirstPass();
  ChunkView view = ChunkView::of(generator, plan_for(generator, count));
  view.markov_off = generator.settings().mix.markov_percent == 0;
  MadeList made = run_chunks(view);
  if (!made.ok()) return made;
  AddressList& list = made.value();
  sort_and_drop(list, generator, view.carries_names);
  list.build_index(list.size());
  set_position(list.size());
  return made;
}

}  // namespace corvane
