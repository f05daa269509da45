// End-to-end runs made in parts: within a memory budget (--memory) and as shards (--shard K/N).
// Parts and shards never share an address, fallbacks included, and together make the count.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/harness.hpp"

namespace corvane::testing {
namespace {

using Strings = std::vector<std::string>;

// A few first letters, "User" among them, at two domains: a few thousand addresses exhaust
// them, and both `user{N}` fallbacks and addresses made from "User" appear.
constexpr const char* SMALL_NAMES = "User Lee\nBob Ray\nUlla Berg\nCarl Dahl\nUma Holm\n";
constexpr const char* SMALL_DOMAINS = "example.com\nexample.org\n";

// Every line an address: text on both sides of one '@', no white space.
void expect_addresses(const Strings& lines, const std::string& what) {
  for (const std::string& line : lines) {
    const auto at = line.find('@');
    ASSERT_TRUE(at != std::string::npos && at > 0 && at + 1 < line.size() &&
                line.find('@', at + 1) == std::string::npos &&
                line.find_first_of(" \t\r") == std::string::npos)
        << what << ": " << line;
  }
}

// No address twice, also ignoring case.
void expect_distinct(const Strings& lines, const std::string& what) {
  std::set<std::string> seen;
  for (const std::string& line : lines) {
    EXPECT_TRUE(seen.insert(lower(line)).second) << what << ": " << line << " twice";
  }
}

struct Scenario {
  const char* what;
  Strings args;  // lists, count and settings
  std::uint64_t count;
};

std::vector<Scenario> scenarios(const TempDir& dir) {
  const std::string names = dir.write("names.txt", SMALL_NAMES);
  const std::string domains = dir.write("domains.txt", SMALL_DOMAINS);
  return {
      {"names-en", {"-n", data("names-en.txt"), "-d", data("domains.txt"), "-c", "60000"}, 60000},
      {"exhausted lists with User", {"-n", names, "-d", domains, "-c", "9000"}, 9000},
      {"length fallbacks",
       {"-n", names, "-d", domains, "-c", "3000", "--min-length", "9", "--max-length", "9"},
       3000},
  };
}

TEST(Shards, OutputsAreDisjointAndSumToTheCount) {
  TempDir dir;
  for (const Scenario& s : scenarios(dir)) {
    for (const bool seeded : {true, false}) {
      Strings all;
      for (int k = 0; k < 4; ++k) {
        const std::string out = dir.file("shard" + std::to_string(k) + ".txt");
        Strings args = s.args;
        args.insert(args.end(), {"--shard", std::to_string(k) + "/4", "-q", "-o", out});
        if (seeded) args.insert(args.end(), {"--seed", "7"});
        const RunResult r = run_corvane(args);
        ASSERT_EQ(r.exit_code, 0) << s.what << "\n" << r.err;
        const Strings lines = lines_of(read_file(out));
        all.insert(all.end(), lines.begin(), lines.end());
      }
      EXPECT_EQ(all.size(), s.count) << s.what;
      expect_addresses(all, s.what);
      expect_distinct(all, s.what);
    }
  }
}

TEST(Shards, ASeededShardRepeatsWithAnyThreadCountAndToStandardOutput) {
  TempDir dir;
  const Strings base{"-n",      data("names-en.txt"),
                     "-d",      data("domains.txt"),
                     "-c",      "40000",
                     "--seed",  "3",
                     "--shard", "2/3",
                     "-q"};
  Strings to_file = base;
  to_file.insert(to_file.end(), {"--threads", "1", "-o", dir.file("a.txt")});
  ASSERT_EQ(run_corvane(to_file).exit_code, 0);
  Strings to_stdout = base;
  to_stdout.insert(to_stdout.end(), {"--threads", "3"});
  const RunResult r = run_corvane(to_stdout);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(r.out.empty());
  EXPECT_EQ(r.out, read_file(dir.file("a.txt")));
}

TEST(Shards, MoreShardsThanTheListsCanGiveIsAUsageError) {
  TempDir dir;
  const std::string names = dir.write("names.txt", SMALL_NAMES);
  const std::string domains = dir.write("domains.txt", SMALL_DOMAINS);
  const std::string out = dir.file("never.txt");
  // Three first letters (b, c, u) at two domains: six parts at most.
  const RunResult r =
      run_corvane({"-n", names, "-d", domains, "-c", "100", "--shard", "0/7", "-q", "-o", out});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "error: invalid value '0/7' for '--shard <SHARD>': the names and domains lists can "
            "be split into at most 6 shards\n\nFor more information, try '--help'.\n");
  EXPECT_TRUE(read_file(out).empty());
  EXPECT_EQ(
      run_corvane({"-n", names, "-d", domains, "-c", "100", "--shard", "5/6", "-q", "-o", out})
          .exit_code,
      0);
}

TEST(Memory, PartsMakeTheCountWithoutRepeatsQuietOrNot) {
  TempDir dir;
  for (const Scenario& s : scenarios(dir)) {
    for (const bool quiet : {true, false}) {
      // 9 MiB leaves about 28,000 addresses a part beside the working reserve.
      Strings args = s.args;
      args.insert(args.end(), {"--memory", "9M", "--capacity", "1000", "-o", dir.file("o.txt")});
      if (quiet) args.push_back("-q");
      const RunResult r = run_corvane(args);
      ASSERT_EQ(r.exit_code, 0) << s.what << "\n" << r.err;
      const Strings lines = lines_of(read_file(dir.file("o.txt")));
      EXPECT_EQ(lines.size(), s.count) << s.what;
      expect_addresses(lines, s.what);
      expect_distinct(lines, s.what);
    }
  }
}

TEST(Memory, EachPartIsSortedAndPartsFollowOneAnother) {
  TempDir dir;
  const RunResult r =
      run_corvane({"-n", data("names-en.txt"), "-d", data("domains.txt"), "-c", "100000",
                   "--memory", "9M", "--capacity", "1000", "-o", dir.file("o.txt")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto at = r.err.find("Generating in ");
  ASSERT_NE(at, std::string::npos) << r.err;
  const int parts = std::stoi(r.err.substr(at + 14));
  EXPECT_GT(parts, 3);
  const Strings lines = lines_of(read_file(dir.file("o.txt")));
  // Each part is sorted but for the few addresses its top-up adds at its end (as in a whole
  // run), so the order breaks little more often than parts begin.
  std::size_t descents = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) descents += lines[i] < lines[i - 1] ? 1 : 0;
  EXPECT_LT(descents, static_cast<std::size_t>(parts) + lines.size() / 1000);
}

TEST(Memory, AProgressBarsIndexCountsInTheBudget) {
  // 100,000 addresses fit in 12700K held sorted (a quiet run makes them whole), but not with
  // the fingerprint index a whole run with a progress bar keeps beside them: that run is made
  // in parts; in 13400K it is whole.
  for (const auto& [memory, in_parts] : {std::pair{"12700K", true}, std::pair{"13400K", false}}) {
    TempDir dir;
    const RunResult r =
        run_corvane({"-n", data("names-en.txt"), "-d", data("domains.txt"), "-c", "100000",
                     "--memory", memory, "--capacity", "1000", "-o", dir.file("o.txt")});
    ASSERT_EQ(r.exit_code, 0) << memory << "\n" << r.err;
    EXPECT_EQ(r.err.find("Generating in ") != std::string::npos, in_parts) << memory << "\n"
                                                                           << r.err;
    const Strings lines = lines_of(read_file(dir.file("o.txt")));
    EXPECT_EQ(lines.size(), 100000u) << memory;
    expect_distinct(lines, memory);
  }
}

TEST(Memory, ABudgetThatHoldsTheRunChangesNothing) {
  TempDir dir;
  const Strings base{
      "-n", data("names-en.txt"), "-d", data("domains.txt"), "-c", "30000", "--seed", "9", "-q"};
  const std::string whole = run_corvane(base).out;
  ASSERT_FALSE(whole.empty());
  for (const Strings& extra : {Strings{"--memory", "1G"}, Strings{"--shard", "0/1"}}) {
    Strings args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(run_corvane(args).out, whole) << extra[0];
  }
}

TEST(Memory, ABudgetTooSmallForOneCellFailsBeforeAnyOutput) {
  TempDir dir;
  const std::string out = dir.write("kept.txt", "already here\n");
  // The built-in lists: about a hundredth of the count in the largest cell.
  const RunResult r =
      run_corvane({"-q", "-c", "10000000", "--memory", "9M", "--capacity", "1000", "-o", out});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("Error: Custom { kind: OutOfMemory, error: \"10000000 addresses cannot be "
                        "made within a memory budget of 9 MiB:",
                        0),
            0u)
      << r.err;
  EXPECT_EQ(read_file(out), "already here\n");
}

TEST(Memory, AFailedRunInPartsLeavesTheTargetAsItWas) {
  TempDir dir;
  const std::string out = dir.write("kept.txt", "already here\n");
  // Standard output is not the target here: /dev/full ends the run at its first part.
  RunOptions to_full;
  to_full.stdout_path = "/dev/full";
  RunResult r = run_corvane({"-q", "-c", "50000", "--memory", "9M", "--capacity", "1000"}, to_full);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: Os { code: 28, kind: StorageFull, message: \"No space left on device\" }\n");
  r = run_corvane({"-q", "-c", "50000", "--memory", "9M", "--capacity", "1000", "-o", dir.path()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }\n");
  EXPECT_EQ(read_file(out), "already here\n");
  // Nothing but the kept file is in the folder: no hidden part file is left behind.
  Strings entries;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    entries.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(entries, Strings{"kept.txt"});
}

TEST(Memory, BadValuesAreUsageErrors) {
  struct Case {
    Strings args;
    std::string reason;
  };
  const Case cases[] = {
      {{"--memory", "0"}, "'0' for '--memory <MEMORY>': the budget must be above 0"},
      {{"--memory", "4X"}, "'4X' for '--memory <MEMORY>': the unit must be K, M, G or T"},
      {{"--memory", "G"}, "'G' for '--memory <MEMORY>': a size needs at least one digit"},
      {{"--memory", "99999999999T"}, "'99999999999T' for '--memory <MEMORY>': size too large"},
      {{"--shard", "4/4"},
       "'4/4' for '--shard <SHARD>': the shard index must be below the number of shards"},
      {{"--shard", "0/0"}, "'0/0' for '--shard <SHARD>': the number of shards must be at least 1"},
      {{"--shard", "3"}, "'3' for '--shard <SHARD>': expected K/N, e.g. 0/4"},
      {{"--shard", "-1/4"}, "'-1/4' for '--shard <SHARD>': not an unsigned decimal integer"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_corvane(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.args[1];
    EXPECT_EQ(r.err,
              "error: invalid value " + c.reason + "\n\nFor more information, try '--help'.\n");
    EXPECT_EQ(r.out, "");
  }
  for (const char* size : {"500M", "4G", "4GB", "1073741824", "100m", "1T"}) {
    EXPECT_EQ(run_corvane({"-c", "10", "-q", "--memory", size}).exit_code, 0) << size;
  }
}

// Shares of first characters, domains and user-part shapes in a set of addresses.
struct Shares {
  std::map<std::string, double> first;
  std::map<std::string, double> domain;
  std::map<std::string, double> shape;
};

Shares shares_of(const Strings& lines) {
  Shares s;
  const double n = static_cast<double>(lines.size());
  for (const std::string& a : lines) {
    const auto at = a.rfind('@');
    const std::string user = a.substr(0, at);
    s.first[a.substr(0, 1)] += 1 / n;
    s.domain[a.substr(at + 1)] += 1 / n;
    const char* shape = user.find('.') != std::string::npos                     ? "dot"
                        : user.find('_') != std::string::npos                   ? "underscore"
                        : std::isdigit(static_cast<unsigned char>(user.back())) ? "number"
                                                                                : "plain";
    s.shape[shape] += 1 / n;
  }
  return s;
}

TEST(Memory, PartsKeepTheDistributionOfAWholeRun) {
  TempDir dir;
  const Strings base{"-n", data("names-en.txt"), "-d",  data("domains.txt"), "-c", "150000",
                     "-q", "--capacity",         "1000"};
  Strings whole_args = base;
  whole_args.insert(whole_args.end(), {"-o", dir.file("whole.txt")});
  Strings parts_args = base;
  parts_args.insert(parts_args.end(), {"--memory", "9M", "-o", dir.file("parts.txt")});
  ASSERT_EQ(run_corvane(whole_args).exit_code, 0);
  ASSERT_EQ(run_corvane(parts_args).exit_code, 0);
  const Shares whole = shares_of(lines_of(read_file(dir.file("whole.txt"))));
  const Shares parts = shares_of(lines_of(read_file(dir.file("parts.txt"))));
  // Both are samples of 150,000: five standard errors of the difference, plus a little for
  // the plan's estimate of the shares.
  auto expect_close = [](const std::map<std::string, double>& a,
                         const std::map<std::string, double>& b, const char* what) {
    std::set<std::string> keys;
    for (const auto& [k, v] : a) keys.insert(k);
    for (const auto& [k, v] : b) keys.insert(k);
    for (const std::string& k : keys) {
      const double pa = a.count(k) ? a.at(k) : 0;
      const double pb = b.count(k) ? b.at(k) : 0;
      const double p = (pa + pb) / 2;
      const double tolerance = 5 * std::sqrt(2 * p * (1 - p) / 150000) + 0.002;
      EXPECT_NEAR(pa, pb, tolerance) << what << " " << k;
    }
  };
  expect_close(whole.first, parts.first, "first character");
  expect_close(whole.domain, parts.domain, "domain");
  expect_close(whole.shape, parts.shape, "shape");
}

}  // namespace
}  // namespace corvane::testing
