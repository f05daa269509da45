/*
 * Checks the arithmetic that turns a memory budget into a number of addresses. A budget is chosen
 * first, part_limit then divides what is left of it by the cost of an address, and beyond_machine
 * compares the whole need with physical memory. The cases sit on exact boundaries and near 2^64,
 * where unsigned sums could wrap.
 */
#include "library/memory_budget.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// The 64-bit type matters, since 2 * GIB would already overflow a 32-bit int.
constexpr std::uint64_t GIB = std::uint64_t{1} << 30;

TEST(MemoryBudget, GivenThenFixedForRepeatableRunsThenHalfTheMachine) {
  struct Case {
    std::optional<std::uint64_t> given;
    bool same_everywhere;
    std::uint64_t physical;
    std::uint64_t bytes;
    bool fixed;
  };
  // A physical size of 0 stands for unknown; with nothing to halve, the budget becomes unlimited.
  const Case cases[] = {
      {2 * GIB, false, 16 * GIB, 2 * GIB, true},
      {2 * GIB, true, 16 * GIB, 2 * GIB, true},
      {std::nullopt, true, 16 * GIB, FIXED_BUDGET, true},
      {std::nullopt, true, 0, FIXED_BUDGET, true},
      {std::nullopt, false, 16 * GIB, 8 * GIB, false},
      {std::nullopt, false, 0, UINT64_MAX, false},
  };
  for (const Case& c : cases) {
    const MemoryBudget budget = MemoryBudget::choose(c.given, c.same_everywhere, c.physical);
    EXPECT_EQ(budget.bytes, c.bytes);
    EXPECT_EQ(budget.fixed, c.fixed);
  }
}

TEST(MemoryBudget, PartLimitLeavesTheReserveAndTheFilterOut) {
  // After the reserve and the filter, 1835 bytes remain: 50 addresses of 36 bytes, and 35 bytes
  // that are one short of another.
  const MemoryBudget budget{WORKING_RESERVE + 1000 + 36 * 50 + 35, true};
  EXPECT_EQ(part_limit(budget, 1000, 36), 50u);
  EXPECT_EQ(part_limit({WORKING_RESERVE + 1000, true}, 1000, 36), 0u);
  // A budget smaller than the filter must give 0, as an unsigned subtraction would wrap to a huge
  // limit.
  EXPECT_EQ(part_limit({100, true}, 1000, 36), 0u);
  EXPECT_EQ(part_limit({UINT64_MAX, false}, 0, 36), (UINT64_MAX - WORKING_RESERVE) / 36);
}

TEST(MemoryBudget, RecordsCostTheirNamesToo) {
  EXPECT_EQ(bytes_per_address(0.01, true), bytes_per_address(0.01, false) + BYTES_PER_HELD_NAMES);
  EXPECT_GT(bytes_per_address(0.0001, false), bytes_per_address(0.01, false));
}

TEST(MemoryBudget, AFixedBudgetIsCheckedAgainstNineTenthsOfTheMachine) {
  const MemoryBudget fixed{64 * GIB, true};
  const std::uint64_t physical = 10 * GIB;  // nine tenths: 9 GiB
  // 9 GiB exactly fits; a byte more does not, filter included.
  EXPECT_FALSE(beyond_machine(fixed, 9 * GIB / 36, 36, 0, physical));
  // 9 GiB divides by 36 without remainder, into 2^28 addresses, so a single further address
  // crosses the line.
  EXPECT_TRUE(beyond_machine(fixed, 9 * GIB / 36 + 1, 36, 0, physical));
  EXPECT_TRUE(beyond_machine(fixed, 9 * GIB / 36, 36, 36, physical));
  const auto needed = beyond_machine(fixed, 10 * GIB / 36, 36, 1000, physical);
  ASSERT_TRUE(needed);
  // The integer division comes first, so the expected need is that of the rounded-down count.
  EXPECT_DOUBLE_EQ(*needed, static_cast<double>(10 * GIB / 36 * 36 + 1000));
  // A count whose bytes pass 2^64 is refused, not wrapped round to a small number.
  EXPECT_TRUE(beyond_machine(fixed, UINT64_MAX / 8, 36, 0, physical));
  EXPECT_TRUE(beyond_machine(fixed, 1, 36, 20 * GIB, physical));
  // A budget from the machine itself, or a machine whose memory is unknown: nothing to check.
  EXPECT_FALSE(beyond_machine({64 * GIB, false}, UINT64_MAX / 8, 36, 0, physical));
  EXPECT_FALSE(beyond_machine(fixed, UINT64_MAX / 8, 36, 0, 0));
}

TEST(MemoryBudget, BytesReadAsTheyWereGiven) {
  // Whole multiples of a unit carry no decimals. UINT64_MAX is one byte short of 16 EiB, so it is
  // rounded and keeps them.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},
      {512, "512 bytes"},
      {2u << 20, "2 MiB"},
      {9u << 20, "9 MiB"},
      {4 * GIB, "4 GiB"},
      {GIB + GIB / 2, "1.50 GiB"},
      {1536, "1.50 KiB"},
      {std::uint64_t{3} << 40, "3 TiB"},
      {UINT64_MAX, "16.00 EiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_bytes(bytes), text) << bytes;
}

}  // namespace
}  // namespace corvane
