// The progress bar as a terminal shows it, and its absence everywhere else.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "cli/harness.hpp"

namespace corvane::testing {
namespace {

// The last line the bar drew: the text after the last erase-line sequence.
std::string last_drawn_line(const std::string& screen) {
  const std::size_t at = screen.rfind("\x1b[2K");
  if (at == std::string::npos) return {};
  const std::size_t end = screen.find_first_of("\r\n", at);
  return screen.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(ProgressOnTerminal, FinishedBarAfterARunToAFile) {
  TempDir dir;
  const std::string screen =
      run_in_terminal(std::string(CORVANE_BINARY) + " -c 3000 -o " + dir.file("e.txt"));
  const std::string line = last_drawn_line(screen);
  EXPECT_NE(line.find(std::string(40, '=')), std::string::npos) << line;
  EXPECT_NE(line.find("3000/3000 (100%)"), std::string::npos) << line;
  // The message above the bar comes first.
  EXPECT_LT(screen.find("Generating 3000 emails to"), screen.find("\x1b[2K"));
  EXPECT_EQ(lines_of(read_file(dir.file("e.txt"))).size(), 3000u);
}

TEST(ProgressOnTerminal, AddressesComeAfterTheFinishedLine) {
  const std::string screen = run_in_terminal(std::string(CORVANE_BINARY) + " -c 2000");
  const std::size_t finished = screen.find("2000/2000 (100%)");
  ASSERT_NE(finished, std::string::npos) << screen.substr(0, 2000);
  const std::size_t first_address = screen.find('@');
  EXPECT_GT(first_address, finished);
  // 2000 addresses, each on a line of its own after the bar.
  std::size_t lines = 0;
  for (std::size_t at = screen.find('@', finished); at != std::string::npos;
       at = screen.find('@', at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2000u);
}

TEST(ProgressOnTerminal, NothingOfTheBarWhenRedirectedOrQuiet) {
  TempDir dir;
  for (const bool quiet : {false, true}) {
    std::vector<std::string> args{"-c", "20000", "-o", dir.file("e.txt"), "--stats"};
    if (quiet) args.push_back("-q");
    const RunResult r = run_corvane(args);
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  }
  // Quiet on a terminal: only the statistics block.
  const std::string screen =
      run_in_terminal(std::string(CORVANE_BINARY) + " -q --stats -c 500 -o " + dir.file("e.txt"));
  EXPECT_EQ(screen.find('\x1b'), std::string::npos);
  EXPECT_EQ(screen.rfind("\r\n=== Generation Statistics ===", 0), 0u) << screen;
}

TEST(ProgressOnTerminal, FailedRunErasesTheBarBeforeTheError) {
  // Writing fails only after the generation, which takes long enough for the bar to be drawn
  // (its thread draws within milliseconds; on a loaded machine it may not have, and then there
  // is nothing to erase).
  const std::string screen =
      run_in_terminal(std::string(CORVANE_BINARY) + " -c 1000000 -o /dev/full");
  const std::size_t error = screen.find("Error: Os { code: 28, kind: StorageFull");
  ASSERT_NE(error, std::string::npos) << screen;
  const std::string before = screen.substr(0, error);
  if (before.find("/1000000 (") == std::string::npos) {
    // No bar: the error follows the announcement's line.
    EXPECT_EQ(before.substr(before.size() - 5), "...\r\n") << before;
    return;
  }
  // The last thing before the error line is the erase sequence, on a clean line.
  EXPECT_EQ(before.substr(before.size() - 5), "\r\x1b[2K") << before.substr(before.size() - 40);
}

TEST(ProgressOnTerminal, OutputThatCannotBeCreatedFailsBeforeAnyBar) {
  TempDir dir;
  const std::string screen =
      run_in_terminal(std::string(CORVANE_BINARY) + " -c 2000 -o " + dir.file("missing/e.txt"));
  EXPECT_EQ(screen,
            "Error: Os { code: 2, kind: NotFound, message: \"No such file or directory\" "
            "}\r\n");
}

// Every position the bar drew, in order.
std::vector<std::uint64_t> drawn_positions(const std::string& screen, const std::string& length) {
  std::vector<std::uint64_t> positions;
  const std::string tail = "/" + length + " (";
  for (std::size_t at = screen.find(tail); at != std::string::npos;
       at = screen.find(tail, at + 1)) {
    std::size_t start = at;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(screen[start - 1]))) --start;
    positions.push_back(std::stoull(screen.substr(start, at - start)));
  }
  return positions;
}

TEST(ProgressOnTerminal, PositionFollowsALongTopUpAndReachesTheCountAtTheEnd) {
  // Two names and one domain form about 6,000 addresses: nearly all of the 20,000,000 come
  // from the top-up, which takes a second or two (the fallbacks of spent lists are made on
  // every core, about ten million a second).
  TempDir dir;
  const std::string names = dir.write("names.txt", "Anna Berg\nCarl Dahl\n");
  const std::string domains = dir.write("domains.txt", "x.org\n");
  const std::string screen = run_in_terminal(std::string(CORVANE_BINARY) + " -c 20000000 -n " +
                                             names + " -d " + domains + " -o " + dir.file("e.txt"));
  const std::vector<std::uint64_t> positions = drawn_positions(screen, "20000000");
  ASSERT_FALSE(positions.empty()) << screen;
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(positions.back(), 20000000u);
  // Never more than what the lists could have kept before the top-up began, then moving.
  std::set<std::uint64_t> during_top_up;
  for (const std::uint64_t p : positions) {
    if (p > 6010 && p < 20000000) during_top_up.insert(p);
  }
  EXPECT_GE(during_top_up.size(), 3u) << screen.substr(0, 3000);
  EXPECT_EQ(lines_of(read_file(dir.file("e.txt"))).size(), 20000000u);
}

}  // namespace
}  // namespace corvane::testing
