/*
 * Pins down the text of the run statistics: how a duration, a rate, a filter size and a false
 * positive rate are rounded and printed. Durations go straight to format_elapsed; the other
 * figures are read out of a whole block from format_stats, one labelled line at a time. The last
 * two tests run print_stats against the real standard error, so one restores the descriptor
 * afterwards and the other works in a child process.
 */
#include "main/run_stats.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

namespace corvane {
namespace {

using std::chrono::nanoseconds;

// The value after `label` on its line of the block.
std::string value_of(const std::string& block, std::string_view label) {
  const std::size_t at = block.find(label);
  // The marker makes the comparison fail with the absent label in its message; npos must not reach
  // the arithmetic below.
  if (at == std::string::npos) return "<missing " + std::string(label) + ">";
  const std::size_t from = at + label.size();
  // With no line feed after the label the count becomes huge, and substr stops at the end of the
  // block.
  return block.substr(from, block.find('\n', from) - from);
}

TEST(RunStats, ElapsedInLargestFittingUnitWithTwoDecimals) {
  struct Case {
    std::int64_t ns;
    std::string_view text;
  };
  // Ties are judged in decimal: 1'015 ns must give 1.02µs, although the double nearest 1.015 lies
  // just below it and would print as 1.01.
  const Case cases[] = {
      {0, "0.00ns"},
      {999, "999.00ns"},
      {1'000, "1.00µs"},
      {1'005, "1.00µs"},  // ties go to the even last digit
      {1'015, "1.02µs"},
      {999'999, "1000.00µs"},  // the unit is chosen before rounding
      {1'000'000, "1.00ms"},
      {1'005'000, "1.00ms"},
      {1'015'000, "1.02ms"},
      {1'005'001, "1.01ms"},
      {1'234'567, "1.23ms"},
      {250'000'000, "250.00ms"},
      {999'999'999, "1000.00ms"},
      {1'000'000'000, "1.00s"},
      {1'125'000'000, "1.12s"},
      {1'135'000'000, "1.14s"},
      {2'500'000'000, "2.50s"},
      {3'600'000'000'000, "3600.00s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_elapsed(nanoseconds{c.ns}), c.text) << c.ns;
}

TEST(RunStats, ThroughputRoundsToWholeNumbersAndSpellsOutLimits) {
  struct Case {
    std::uint64_t emails;
    std::int64_t ns;
    std::string_view text;
  };
  // Emails divided by seconds: 1'000'000 in 1.5 s is 666666.67, hence 666667. With no time
  // elapsed, 1'000 / 0 is inf and 0 / 0 is NaN.
  const Case cases[] = {
      {0, 1'000'000'000, "0"},
      {5, 2'000'000'000, "2"},  // 2.5, half to even
      {7, 2'000'000'000, "4"},  // 3.5
      {1, 3'000'000'000, "0"},
      {1'000'000, 250'000'000, "4000000"},
      {1'000'000, 1'500'000'000, "666667"},
      {1'000, 0, "inf"},
      {0, 0, "NaN"},
  };
  for (const auto& c : cases) {
    const std::string block = format_stats({c.emails, nanoseconds{c.ns}, 1'000'000, 0.01});
    EXPECT_EQ(value_of(block, "Throughput: "), std::string(c.text) + " emails/sec")
        << c.emails << " in " << c.ns << " ns";
  }
}

TEST(RunStats, MemoryIsTheFilterBitArrayInMebibytes) {
  struct Case {
    std::uint64_t capacity;
    double fpr;
    std::string_view text;
  };
  // A Bloom filter takes -ln(p) / ln(2)² bits per entry, about 9.585 at 0.01: 1'000'000 entries
  // need some 1'198'000 bytes, and dividing by 1'048'576 gives 1.14.
  const Case cases[] = {
      {1'000'000, 0.01, "1.14 MB"}, {1'000'000, 0.001, "1.71 MB"}, {10'000'000, 0.001, "17.14 MB"},
      {0, 0.01, "0.00 MB"},         {1'000, 1.0, "0.00 MB"},  // a rate of 1 sizes an empty filter
  };
  for (const auto& c : cases) {
    const std::string block = format_stats({0, nanoseconds{1}, c.capacity, c.fpr});
    EXPECT_EQ(value_of(block, "Memory usage: "), c.text) << c.capacity << " at " << c.fpr;
  }
}

TEST(RunStats, FalsePositiveRateAsPercentWithTwoDecimals) {
  struct Case {
    double fpr;
    std::string_view text;
  };
  const Case cases[] = {{0.01, "1.00%"}, {0.001, "0.10%"}, {0.5, "50.00%"}, {0.123456, "12.35%"}};
  for (const auto& c : cases) {
    const std::string block = format_stats({0, nanoseconds{1}, 1000, c.fpr});
    EXPECT_EQ(value_of(block, "Bloom filter FPR: "), c.text) << c.fpr;
  }
}

TEST(RunStats, WholeBlock) {
  EXPECT_EQ(format_stats({1000, nanoseconds{2'500'000'000}, 1'000'000, 0.01}),
            "\n=== Generation Statistics ===\n"
            "Emails generated: 1000\n"
            "Time elapsed: 2.50s\n"
            "Throughput: 400 emails/sec\n"
            "Memory usage: 1.14 MB\n"
            "Bloom filter FPR: 1.00%\n");
  EXPECT_EQ(format_stats({0, nanoseconds{1'000'000}, 1'000'000, 0.01}),
            "\n=== Generation Statistics ===\n"
            "Emails generated: 0\n"
            "Time elapsed: 1.00ms\n"
            "Throughput: 0 emails/sec\n"
            "Memory usage: 1.14 MB\n"
            "Bloom filter FPR: 1.00%\n");
}

TEST(RunStats, PrintsTheBlockOnStandardError) {
  const RunStats stats{42, nanoseconds{1'234'567}, 1'000'000, 0.001};
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fds[1], STDERR_FILENO);
  // Nothing reads the pipe yet, so the block has to fit its buffer or this call would wait
  // forever.
  print_stats(stats);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fds[1]);
  // No write end is open any more, so the loop below gets 0 at the end of the data instead of
  // waiting.
  std::string got;
  char buf[1024];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  EXPECT_EQ(got, format_stats(stats));
}

TEST(RunStatsDeathTest, UnwritableStandardErrorIsFatal) {
  // The statement runs in a child process, so closing standard error there leaves this process's
  // own open.
  EXPECT_EXIT(
      {
        ::close(STDERR_FILENO);
        print_stats({1, nanoseconds{1}, 1000, 0.01});
      },
      testing::ExitedWithCode(101), "");
}

}  // namespace
}  // namespace corvane
