#pragma once
// What the program runs for one part of `count` addresses, for the tests: a first pass, sorted
// (or in chunk order, as a run with a progress bar above the sorting limit has it), then the
// top-up to its end. The list's first `indexed_prefix()` are the first pass's.

#include <cstdint>

#include "generator/generation/first_pass.hpp"
#include "generator/generation/top_up.hpp"

namespace corvane {

enum class PassOrder { Sorted, Chunks };

inline AddressList run_to_count(Generator& generator, std::uint64_t count,
                                PassOrder order = PassOrder::Sorted,
                                const PositionSink& set_position = {}) {
  FirstPass first;
  AddressList list = order == PassOrder::Sorted ? generate_first_pass(generator, count, first)
                                                : generate_first_pass_in_chunk_order(
                                                      generator, count, first, set_position);
  TopUp top_up(generator, list, count, first, set_position);
  top_up.run();
  return list;
}

}  // namespace corvane
