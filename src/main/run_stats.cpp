#include "main/run_stats.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "generator/addresses/uniqueness_filter.hpp"
#include "main/console.hpp"

namespace corvane {

namespace {

// Two decimals, with a NaN spelled out: {fmt} prints a NaN made at run time as "-nan".
std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  return fmt::format("{:.{}f}", value, decimals);
}

std::string throughput(const RunStats& stats) {
  const auto ns = std::max<std::int64_t>(stats.elapsed.count(), 0);
  const double seconds =
      static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  return fixed(static_cast<double>(stats.emails_generated) / seconds, 0);
}

std::string memory_mb(const RunStats& stats) {
  const std::uint64_t bytes = filter_size(stats.capacity, stats.fpr).bit_count / 8;
  return fixed(static_cast<double>(bytes) / 1048576.0, 2);
}

// The lines after the header, each with its line feed.
std::array<std::string, 5> stats_lines(const RunStats& stats) {
  return {
      fmt::format("Emails generated: {}\n", stats.emails_generated),
      fmt::format("Time elapsed: {}\n", format_elapsed(stats.elapsed)),
      fmt::format("Throughput: {} emails/sec\n", throughput(stats)),
      fmt::format("Memory usage: {} MB\n", memory_mb(stats)),
      fmt::format("Bloom filter FPR: {}%\n", fixed(stats.fpr * 100.0, 2)),
  };
}

constexpr std::string_view STATS_HEADER = "\n=== Generation Statistics ===\n";

}  // namespace

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  struct Unit {
    std::uint64_t nanos;
    std::string_view suffix;
  };
  Unit unit{1, "ns"};
  if (ns >= 1'000'000'000) {
    unit = {1'000'000'000, "s"};
  } else if (ns >= 1'000'000) {
    unit = {1'000'000, "ms"};
  } else if (ns >= 1'000) {
    unit = {1'000, "\u00b5s"};
  }
  // Rounded in integers: a tie such as 1,005,000 ns sits exactly halfway in decimal but not in
  // binary floating point, where it would round the wrong way.
  std::uint64_t hundredths = ns * 100;
  if (unit.nanos > 1) {
    const std::uint64_t step = unit.nanos / 100;
    hundredths = ns / step;
    const std::uint64_t rest = ns % step;
    const std::uint64_t half = step / 2;
    if (rest > half || (rest == half && hundredths % 2 == 1)) ++hundredths;
  }
  return fmt::format("{}.{:02}{}", hundredths / 100, hundredths % 100, unit.suffix);
}

std::string format_stats(const RunStats& stats) {
  std::string out(STATS_HEADER);
  for (const std::string& line : stats_lines(stats)) out.append(line);
  return out;
}

void print_stats(const RunStats& stats) {
  // Line by line, so that a failure part-way leaves the lines already printed.
  eprint(STATS_HEADER);
  for (const std::string& line : stats_lines(stats)) eprint(line);
}

}  // namespace corvane
