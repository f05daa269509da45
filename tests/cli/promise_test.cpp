// End-to-end runs on paths that the broader tests of parts, shards and seeds do not take: a
// top-up that makes fresh Markov names inside a part, a first pass of over a million addresses
// with repeats, and a seeded run with a filter of its own size.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cli/harness.hpp"

namespace corvane::testing {
namespace {

using Strings = std::vector<std::string>;

// First names that the word model can make a name from: its first-name corpus ("Quinn\nAnna\n
// ...\nQuinn") is one sentence that starts with Quinn and ends with Quinn, so a walk yields
// "Quinn" alone half the time. Few names at two domains: the parts run out and lean on their
// top-ups' attempts, whose fresh first names are that one word.
constexpr const char* WALKABLE_NAMES =
    "Quinn Berg\nAnna Berg\nBob Ray\nCarl Dahl\nDora Eck\nEva Lund\nFrank Moe\nGus Nord\n"
    "Hugo Roth\nIda Sand\nJon Holm\nQuinn Holm\n";
constexpr const char* TWO_DOMAINS = "example.com\nexample.org\n";

void expect_distinct_addresses(const Strings& lines, std::size_t count, const std::string& what) {
  EXPECT_EQ(lines.size(), count) << what;
  std::set<std::string> seen;
  std::size_t repeats = 0;
  for (const std::string& line : lines) {
    const auto at = line.find('@');
    EXPECT_TRUE(at != std::string::npos && at > 0 && at + 1 < line.size()) << what << ": " << line;
    if (!seen.insert(lower(line)).second && ++repeats <= 5) {
      ADD_FAILURE() << what << ": " << line << " twice";
    }
  }
  EXPECT_EQ(repeats, 0u) << what;
}

TEST(PromiseParts, TopUpsFreshMarkovNamesStayInTheirPart) {
  TempDir dir;
  const std::string names = dir.write("names.txt", WALKABLE_NAMES);
  const std::string domains = dir.write("domains.txt", TWO_DOMAINS);
  const Strings lists{"-n", names, "-d", domains};
  // The list does give the word model a name: with every first name asked of it, far more are
  // Quinn than the one in six of the list's first names.
  {
    Strings args = lists;
    args.insert(args.end(), {"-c", "1000", "--markov-percent", "100", "--seed", "1", "-q"});
    const RunResult r = run_corvane(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::size_t quinn = 0;
    for (const std::string& line : lines_of(r.out)) quinn += line[0] == 'q' ? 1 : 0;
    EXPECT_GT(quinn, 300u);
  }
  struct Case {
    const char* what;
    std::size_t count;
    int shards;
    Strings settings;
  };
  // 9 MiB leaves about 28,000 addresses a part.
  const Case cases[] = {
      {"shards", 20000, 4, {}},
      {"parts", 50000, 1, {"--memory", "9M", "--capacity", "1000"}},
      {"shards in parts", 100000, 2, {"--memory", "9M", "--capacity", "1000"}},
      {"seeded shards", 20000, 4, {"--seed", "5"}},
  };
  for (const Case& c : cases) {
    Strings all;
    for (int k = 0; k < c.shards; ++k) {
      const std::string out = dir.file("out" + std::to_string(k) + ".txt");
      Strings args = lists;
      args.insert(args.end(), {"-c", std::to_string(c.count), "-q", "-o", out});
      args.insert(args.end(), c.settings.begin(), c.settings.end());
      if (c.shards > 1) {
        args.insert(args.end(), {"--shard", std::to_string(k) + "/" + std::to_string(c.shards)});
      }
      const RunResult r = run_corvane(args);
      ASSERT_EQ(r.exit_code, 0) << c.what << "\n" << r.err;
      const Strings lines = lines_of(read_file(out));
      all.insert(all.end(), lines.begin(), lines.end());
    }
    expect_distinct_addresses(all, c.count, c.what);
  }
}

// Runs the seeded arguments with the thread count, quiet or with the progress path (into a
// file, standard error not a terminal), and returns what was written.
std::string seeded_output(const TempDir& dir, Strings args, const std::string& threads,
                          bool quiet = true) {
  const std::string out = dir.file("out.txt");
  args.insert(args.end(), {"--threads", threads, "-o", out});
  if (quiet) args.push_back("-q");
  const RunResult r = run_corvane(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return read_file(out);
}

TEST(PromiseSeed, AFirstPassOfOverAMillionWithRepeatsIsTheSameOnAnyThreadCount) {
  // From a million references on, the sort splits them on the pool, and which of two equal
  // addresses comes first then depends on the threads. names-en repeats in a first pass of
  // this size, and a repeat's copies can carry other names (aaron227@ with another last
  // name): the records show whether the first copy stayed.
  TempDir dir;
  for (const char* format : {"text", "csv"}) {
    const Strings args{
        "-n", data("names-en.txt"), "-d",  data("domains.txt"), "-c", "1100000", "--seed",
        "5",  "--format",           format};
    const std::string reference = seeded_output(dir, args, "1");
    ASSERT_FALSE(reference.empty()) << format;
    EXPECT_TRUE(seeded_output(dir, args, "7") == reference) << format;
  }
}

TEST(PromiseSeed, ARunWithASmallFilterRepeatsExactly) {
  // Past what two names at one domain can form, the filter fills up and its false positives
  // decide which attempts count as taken: its keys must follow from the seed too.
  TempDir dir;
  const std::string names = dir.write("names.txt", "Ann Lee\nBob Ray\n");
  const std::string domains = dir.write("domains.txt", "example.com\n");
  const Strings lists{"-n", names, "-d", domains, "-c", "7000", "--seed", "3"};
  const Strings settings[] = {
      {"--capacity", "8000"},
      {"--capacity", "8000", "--fpr", "0.05"},
      {"--capacity", "8000", "--memory", "9M"},
      {"--capacity", "8000", "--format", "csv"},
  };
  for (const Strings& s : settings) {
    Strings args = lists;
    args.insert(args.end(), s.begin(), s.end());
    for (const bool quiet : {true, false}) {
      const std::string what = (s.size() > 2 ? s[2] : s[0]) + (quiet ? ", quiet" : "");
      const std::string reference = seeded_output(dir, args, "1", quiet);
      ASSERT_FALSE(reference.empty()) << what;
      for (const char* threads : {"1", "2", "7"}) {
        EXPECT_TRUE(seeded_output(dir, args, threads, quiet) == reference)
            << what << ", threads " << threads;
      }
    }
  }
}

}  // namespace
}  // namespace corvane::testing
