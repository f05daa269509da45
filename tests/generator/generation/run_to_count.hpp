#pragma once
// What the program runs for one part of `count` addresses, for the tests: a first pass, sorted
// (or in chunk order, as a run with a progress bar above the sorting limit has it), then the
// top-up to its end. The list's first `indexed_prefix()` are the first pass's. Neither may be
// stopped here.

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "generator/generation/first_pass.hpp"
#include "generator/generation/top_up.hpp"

namespace corvane {

enum class PassOrder { Sorted, Chunks };

inline AddressList run_to_count(Generator& generator, std::uint64_t count,
                                PassOrder order = PassOrder::Sorted,
                                const PositionSink& set_position = {}) {
  FirstPass first;
  MadeList made = order == PassOrder::Sorted
                      ? generate_first_pass(generator, count, first)
                      : generate_first_pass_in_chunk_order(generator, count, first, set_position);
  EXPECT_TRUE(made.ok());
  if (!made.ok()) return AddressList();
  TopUp top_up(generator, made.value(), count, first, set_position);
  EXPECT_FALSE(top_up.run());
  return std::move(made.value());
}

// generate_parallel_with_progress, not stopped.
inline AddressList run_with_progress(Generator& generator, std::uint64_t count,
                                     const PositionSink& set_position) {
  MadeList made = generate_parallel_with_progress(generator, count, set_position);
  EXPECT_TRUE(made.ok());
  if (!made.ok()) return AddressList();
  return std::move(made.value());
}

}  // namespace corvane
