// The progress bar as a terminal shows it, and its absence everywhere else.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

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
  const std::string screen = run_in_terminal(std::string(CORVANE_BINARY) + " -q --stats -c 500 -o " +
                                             dir.file("e.txt"));
  EXPECT_EQ(screen.find('\x1b'), std::string::npos);
  EXPECT_EQ(screen.rfind("\r\n=== Generation Statistics ===", 0), 0u) << screen;
}

TEST(ProgressOnTerminal, FailedRunErasesTheBarBeforeTheError) {
  TempDir dir;
  const std::string screen = run_in_terminal(std::string(CORVANE_BINARY) + " -c 2000 -o " +
                                             dir.file("missing/e.txt"));
  const std::size_t error = screen.find("Error: Os { code: 2, kind: NotFound");
  ASSERT_NE(error, std::string::npos) << screen;
  // The last thing before the error line is the erase sequence, on a clean line.
  const std::string before = screen.substr(0, error);
  EXPECT_EQ(before.substr(before.size() - 5), "\r\x1b[2K") << before.substr(before.size() - 40);
}

}  // namespace
}  // namespace corvane::testing
