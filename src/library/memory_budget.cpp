/*
 * Turns a memory budget into limits on addresses. MemoryBudget::choose settles the budget,
 * bytes_per_address prices one address, and part_limit divides what is left after the fixed costs
 * by that price. beyond_machine sets the same price against physical memory, for fixed budgets
 * only.
 */
#include "library/memory_budget.hpp"

#include <fmt/format.h>

#include "generator/addresses/uniqueness_filter.hpp"

namespace corvane {

MemoryBudget MemoryBudget::choose(std::optional<std::uint64_t> given, bool same_everywhere,
                                  std::uint64_t physical) {
  if (given) return {*given, true};
  if (same_everywhere) return {FIXED_BUDGET, true};
  if (physical == 0) return {UINT64_MAX, false};
  return {physical / 2, false};
}

std::uint64_t bytes_per_address(double fpr, bool records, DistinctRule distinct,
                                std::uint64_t made_percent) {
  // The share of made names is rounded up to a whole byte: at 30 percent, 34 bytes come to 10.2
  // and count as 11.
  return BYTES_PER_HELD_ADDRESS + filter_bytes_per_address(fpr) +
         (records ? BYTES_PER_HELD_NAMES + (BYTES_PER_MADE_NAMES * made_percent + 99) / 100 : 0) +
         (distinct == DistinctRule::Accents ? KEY_SET_BYTES_PER_ADDRESS : 0);
}

std::uint64_t part_limit(const MemoryBudget& budget, std::uint64_t filter, std::uint64_t each) {
  const std::uint64_t fixed = WORKING_RESERVE + filter;
  // The subtraction below is unsigned, so a budget no larger than the fixed costs would wrap to a
  // huge limit.
  if (budget.bytes <= fixed) return 0;
  return (budget.bytes - fixed) / each;
}

std::optional<double> beyond_machine(const MemoryBudget& budget, std::uint64_t addresses,
                                     std::uint64_t each, std::uint64_t filter,
                                     std::uint64_t physical) {
  if (!budget.fixed || physical == 0) return std::nullopt;
  // Compared by division: the product can pass 2^64 for the counts a budget allows.
  const std::uint64_t usable = physical / 10 * 9;
  // The filter is compared first so that the subtraction cannot wrap.
  if (filter < usable && addresses <= (usable - filter) / each) return std::nullopt;
  return static_cast<double>(addresses) * static_cast<double>(each) + static_cast<double>(filter);
}

std::string format_bytes(std::uint64_t bytes) {
  constexpr const char* UNITS[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  int unit = 0;
  std::uint64_t size = std::uint64_t{1} << 10;
  // For 1610612736 bytes the quotient runs 1572864, 1536, 1, so the loop stops at GiB and the
  // result is "1.50 GiB".
  while (unit + 1 < 6 && bytes / size >= 1024) {
    size <<= 10;
    ++unit;
  }
  if (bytes % size == 0) return fmt::format("{} {}", bytes / size, UNITS[unit]);
  return fmt::format("{:.2f} {}", static_cast<double>(bytes) / static_cast<double>(size),
                     UNITS[unit]);
}

}  // namespace corvane
