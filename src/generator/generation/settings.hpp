#pragma once
// What a run's addresses are made from and how: the lists (shared, read-only), the mix of name
// sources, the lengths of the user part, the seed. One value that the attempt loop, the parallel
// chunks and the plan of parts all read, so that each setting is written in one place; a part
// of a partitioned run swaps in its own lists and seed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "generator/base/accent_key.hpp"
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
  // When two addresses are the same (see accent_key.hpp).
  DistinctRule distinct = DistinctRule::Case;
  // Set by the caller to end the run early (owned by the caller); null: never.
  const std::atomic<bool>* stop = nullptr;
};

// What generation returns once it has seen the stop flag set: the chunks look at it every few
// thousand addresses, the top-up every thousand, so a run ends within a fraction of a second (a
// sort under way finishes first). Nothing made after a stop is to be handed out.
inline const std::error_code STOPPED = std::make_error_code(std::errc::operation_canceled);

inline bool stop_requested(const Settings& settings) {
  return settings.stop != nullptr && settings.stop->load(std::memory_order_relaxed);
}

// What one part of a partitioned run draws from (see partition.hpp): first names whose user
// parts begin in the part's cells, the part's domains, and its own seed.
struct PartLists {
  SharedNames first_names;
  SharedNames first_cache;
  SharedDomains domains;
  // The first code points of the user parts the part owns (as cell_code_point gives them for
  // the run's rule), sorted.
  std::vector<char32_t> first_keys;
  // Whether `user{N}` at each of the part's domains lies in the part's cells; when not, the
  // length fallback takes the last attempt's user part and domain instead.
  bool owns_user_cells = false;
  // The part's seed; none for a run without a seed (then from the operating system).
  std::optional<std::uint64_t> seed;
};

}  // namespace corvane
