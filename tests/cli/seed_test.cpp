// End-to-end runs with --seed, --threads and --exclude: the same seed gives the same bytes
// whatever the thread count, and excluded addresses never come out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli/harness.hpp"

namespace corvane::testing {
namespace {

using Strings = std::vector<std::string>;

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// Two names and one domain: a few thousand addresses in all, so that runs of that size lean on
// the top-up and its numbered fallbacks.
constexpr const char* TINY_NAMES = "Ann Lee\nBob Ray\n";
constexpr const char* TINY_DOMAINS = "example.com\n";

struct Scenario {
  const char* what;
  Strings args;  // without the seed, the threads and the output
};

// Runs the scenario with the seed and thread count, quiet or with the progress path (into a
// file, with standard error not a terminal), and returns the bytes written.
std::string output_of(const TempDir& dir, const Scenario& s, const std::string& seed,
                      const std::string& threads, bool quiet) {
  const std::string out = dir.file("out.txt");
  Strings args = s.args;
  args.insert(args.end(), {"--seed", seed, "--threads", threads, "-o", out});
  if (quiet) args.push_back("-q");
  const RunResult r = run_corvane(args);
  EXPECT_EQ(r.exit_code, 0) << s.what << "\n" << r.err;
  return read_file(out);
}

TEST(Seed, SameSeedGivesTheSameBytesWithAnyThreadCount) {
  TempDir dir;
  const std::string names = dir.write("names.txt", TINY_NAMES);
  const std::string domains = dir.write("domains.txt", TINY_DOMAINS);
  const Scenario scenarios[] = {
      {"names list", {"-n", data("names-en.txt"), "-d", data("domains.txt"), "-c", "120000"}},
      // Long user parts only: the chunks leave most places to the top-up.
      {"built-in lists", {"-c", "60000", "--min-length", "13", "--max-length", "15"}},
      // A shortfall large enough for the top-up's parallel rounds of chunks.
      {"top-up in rounds", {"-c", "700000"}},
      {"top-up in rounds, in parts", {"-c", "700000", "--memory", "30M"}},
      // More than the lists can form: numbered fallbacks.
      {"exhausted lists", {"-n", names, "-d", domains, "-c", "7000"}},
      // Names made by the letter models, in the chunks and the top-up, whole and in parts.
      {"letters", {"--name-model", "letters", "--markov-percent", "50", "-c", "60000"}},
      {"letters in parts",
       {"--name-model", "letters", "--markov-percent", "50", "-c", "60000", "--memory", "10M"}},
  };
  for (const Scenario& s : scenarios) {
    for (const bool quiet : {true, false}) {
      const std::string reference = output_of(dir, s, "12345", "1", quiet);
      ASSERT_FALSE(reference.empty()) << s.what;
      for (const char* threads : {"2", "7"}) {
        EXPECT_TRUE(output_of(dir, s, "12345", threads, quiet) == reference)
            << s.what << (quiet ? ", quiet" : ", progress path") << ", threads " << threads;
      }
      EXPECT_TRUE(output_of(dir, s, "12345", "2", quiet) == reference) << s.what << " again";
      EXPECT_FALSE(output_of(dir, s, "12346", "2", quiet) == reference)
          << s.what << ": another seed";
    }
  }
}

TEST(Seed, SeededStandardOutputRepeats) {
  const Strings args = {"-c", "5000", "--seed", "99", "-q"};
  const RunResult a = run_corvane(args);
  const RunResult b = run_corvane(args);
  ASSERT_EQ(a.exit_code, 0);
  EXPECT_EQ(lines_of(a.out).size(), 5000u);
  EXPECT_TRUE(a.out == b.out);
}

TEST(Seed, ThreadCountIsReported) {
  const RunResult r = run_corvane({"-c", "10", "--threads", "3"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Parallel generation enabled (3 threads)\n"), std::string::npos) << r.err;
}

TEST(Exclude, ExcludedAddressesNeverComeOutAndTheCountStaysExact) {
  TempDir dir;
  const std::string names = dir.write("names.txt", TINY_NAMES);
  const std::string domains = dir.write("domains.txt", TINY_DOMAINS);
  for (const bool quiet : {true, false}) {
    // Most of what the two names can form, written in capitals with a few lines that are no
    // addresses, split over two files.
    const RunResult first = run_corvane({"-n", names, "-d", domains, "-c", "5000", "-q"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const Strings taken = lines_of(first.out);
    std::string part1 = "# kept from an earlier load\n\nnot an address\n";
    std::string part2;
    for (std::size_t i = 0; i < taken.size(); ++i) {
      (i % 2 ? part1 : part2) += upper(taken[i]) + (i % 3 ? "\n" : "\r\n");
    }
    const std::string file1 = dir.write("taken1.txt", part1);
    const std::string file2 = dir.write("taken2.txt", part2);

    Strings args = {"-n", names, "-d", domains, "-c", "3000", "--exclude", file1,
                    "--exclude", file2, "-o", dir.file("more.txt")};
    if (quiet) args.push_back("-q");
    const RunResult more = run_corvane(args);
    ASSERT_EQ(more.exit_code, 0) << more.err;
    const Strings added = lines_of(read_file(dir.file("more.txt")));
    EXPECT_EQ(added.size(), 3000u);
    std::set<std::string> seen;
    for (const auto& t : taken) seen.insert(lower(t));
    for (const auto& a : added) {
      EXPECT_TRUE(seen.insert(lower(a)).second) << "repeated or excluded: " << a;
    }
  }
}

TEST(Exclude, UnreadableExcludeFileFailsBeforeAnyWork) {
  TempDir dir;
  const std::string out = dir.file("out.txt");
  for (const std::string& bad : {dir.file("missing.txt"), dir.path()}) {
    // A count that would take minutes: the error must come first.
    const RunResult r =
        run_corvane({"-c", "100000000", "--exclude", bad, "-o", out, "-q"});
    EXPECT_EQ(r.exit_code, 1) << bad;
    EXPECT_EQ(r.err.rfind("Error: Os { code: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace corvane
