#pragma once
// What a run's addresses are made from and how: the lists (shared, read-only), the mix of name
// sources, the lengths of the user part, the seed. One value that the attempt loop, the parallel
// chunks and the plan of parts all read, so that each setting is written in one place; a part
// of a partitioned run swaps in its own lists and seed.

#include <cstdint>
#include <memory>
#include <optional>

#include "generator/names/letter_name_model.hpp"
#include "generator/names/name_list.hpp"
#include "generator/names/source_mix.hpp"

namespace corvane {

struct Settings {
  SharedNames first_names;
  SharedNames last_names;
  SharedNames first_cache;
  SharedNames last_cache;
  SharedDomains domains;
  // The letter models (null with the word models), and within a part the table the first
  // letters of fresh first names are drawn from (null outside a partitioned run).
  std::shared_ptr<const LetterNameModel> first_letters;
  std::shared_ptr<const LetterNameModel> last_letters;
  std::shared_ptr<const LetterStart> first_start;

  bool fast_mode = false;
  SourceMix mix{40, 60, 0};
  std::uint64_t min_length = 5;
  std::uint64_t max_length = 30;
  // The run's seed (a part's own follows from it); none: the operating system's.
  std::optional<std::uint64_t> seed;
  // What the chunks' random streams derive from: the seed, or a number drawn from the
  // operating system once per generator.
  std::uint64_t stream_seed = 0;
  // Whether the addresses carry the names they were made from (see NameIds).
  bool carries_names = false;
};

}  // namespace corvane
