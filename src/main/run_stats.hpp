#pragma once
// The statistics block printed at the end of a successful run with --stats.

#include <chrono>
#include <cstdint>
#include <string>

namespace corvane {

struct RunStats {
  std::uint64_t emails_generated = 0;
  std::chrono::nanoseconds elapsed{0};
  std::uint64_t capacity = 0;
  double fpr = 0.0;
};

// "2.50s", "250.00ms", "1.50µs", "999.00ns": largest fitting unit, two decimals.
std::string format_elapsed(std::chrono::nanoseconds elapsed);
// The whole block, beginning with the blank line and ending with a line feed.
std::string format_stats(const RunStats& stats);
// Prints the block on standard error (fatal if standard error cannot be written).
void print_stats(const RunStats& stats);

}  // namespace corvane
