#pragma once
// How many addresses one part of a run may hold, and whether this machine can hold them. A run
// whose count is more than one part may hold is made in parts (see partition.hpp); a budget
// that follows from the arguments alone (given with --memory, or the fixed budget of seeded
// runs and shards) may still be more than the machine has, which is refused before any work
// instead of being left to the kernel's out-of-memory handler.

#include <cstdint>
#include <optional>
#include <string>

#include "generator/addresses/key_set.hpp"
#include "generator/base/accent_key.hpp"

namespace corvane {

// What one address costs while its part is held: its 24-byte reference, the bytes of it past
// the sixteenth, headroom for the top-up's appends, and the 4-byte position the top-up's
// rounds keep of each address they append (a part near the end of its lists makes most of its
// addresses in rounds; while two of their levels merge, the lower one is copied aside too).
// Measured at 31 to 33 bytes with data/names-en.txt in a part made by its first pass; the rest
// is the rounds' and margin for longer names.
inline constexpr std::uint64_t BYTES_PER_HELD_ADDRESS = 40;
// Records keep the numbers of the address's two names beside it.
inline constexpr std::uint64_t BYTES_PER_HELD_NAMES = 8;
// Records with the letter models keep a name the model made in a parallel chunk beside its
// address (a length byte and at most 16 bytes, capitalised): this much for both names of an
// address whose every name is made, and that share of it by the share of made names.
inline constexpr std::uint64_t BYTES_PER_MADE_NAMES = 2 * (1 + 16);
// A whole run with a progress bar (from the sorting limit on) finds repeats by fingerprint and
// keeps that index for its top-up: 8 bytes an address, its table at most half a byte more, and
// the bitmaps that build it.
inline constexpr std::uint64_t BYTES_PER_FINGERPRINT = 9;
// Held besides a part's addresses: the writer's blocks, the part's name lists, the pool.
inline constexpr std::uint64_t WORKING_RESERVE = std::uint64_t{8} << 20;
// The budget of a seeded run or a shard when --memory is not given: the same on every machine,
// so that its parts (and so its addresses) are too.
inline constexpr std::uint64_t FIXED_BUDGET = std::uint64_t{4} << 30;

struct MemoryBudget {
  std::uint64_t bytes = UINT64_MAX;
  // Whether the budget follows from the arguments alone rather than from this machine.
  bool fixed = true;

  // `given` (--memory) if any; else FIXED_BUDGET when the run must be the same everywhere
  // (seeded, or a shard); else half of `physical` (the rest is for the system and everything
  // else running), or no limit when the machine's memory cannot be told (0).
  static MemoryBudget choose(std::optional<std::uint64_t> given, bool same_everywhere,
                             std::uint64_t physical);
};

// What one address of a part costs: held (with its names when `records`, and the names a
// letter model made, `made_percent` of them, beside it), and in the filter of a top-up that
// might make it, at false positive rate `fpr`.
std::uint64_t bytes_per_address(double fpr, bool records,
                                DistinctRule distinct = DistinctRule::Case,
                                std::uint64_t made_percent = 0);

// The most addresses one part may hold within the budget, besides a filter of `filter` bytes.
std::uint64_t part_limit(const MemoryBudget& budget, std::uint64_t filter, std::uint64_t each);

// The bytes that `addresses` held at once (at `each` bytes) and a filter of `filter` bytes
// need, when a fixed budget lets that be more than nine tenths of `physical`; none when they
// fit, when the budget follows from the machine, or when its memory cannot be told.
std::optional<double> beyond_machine(const MemoryBudget& budget, std::uint64_t addresses,
                                     std::uint64_t each, std::uint64_t filter,
                                     std::uint64_t physical);

// A byte count for people: "512 bytes", "2 MiB", "4 GiB", and with two decimals where the
// count is not a whole number of its unit ("1.50 GiB").
std::string format_bytes(std::uint64_t bytes);

}  // namespace corvane
