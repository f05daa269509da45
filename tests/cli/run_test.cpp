// End-to-end runs of the binary: exit codes, which stream gets what, and the files it leaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cli/harness.hpp"
#include "generator/generation/generator.hpp"

namespace corvane::testing {
namespace {

using Strings = std::vector<std::string>;

// Cuts after the last '@'. Without one, rfind gives npos, and npos + 1 wraps to 0, so the whole
// string comes back and fails a domain check visibly.
std::string domain_of(const std::string& address) { return address.substr(address.rfind('@') + 1); }

// A set drops repeats, so the sizes agree only if no line occurs twice. The comparison is by
// bytes, so lines that differ only in case count as distinct.
bool distinct(const Strings& lines) {
  return std::set<std::string>(lines.begin(), lines.end()).size() == lines.size();
}

// Runs without -q and pins standard error line by line, so a new, lost or reordered message fails
// here. Standard output must stay empty when -o is given.
TEST(Run, MessagesInOrderForARunToAFile) {
  TempDir dir;
  const std::string out = dir.file("emails.txt");
  const RunResult r = run_corvane({"--names", data("names-en.txt"), "--domains",
                                   data("domains.txt"), "-c", "2000", "-o", out,
                                   "--markov-percent", "25"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const Strings err = lines_of(r.err);
  // Fatal on a wrong count, because the lines below index err[0] to err[6].
  ASSERT_EQ(err.size(), 7u) << r.err;
  EXPECT_EQ(err[0], "Loading names from " + data("names-en.txt") + "...");
  EXPECT_EQ(err[1], "Loading domains from " + data("domains.txt") + "...");
  EXPECT_EQ(err[2], "Loaded 20000 names and 40 domains");
  // Only the 25% Markov share is given. The other 75 points are split 38 and 37, the odd one going
  // to the wordlist, so the three still add up to 100.
  EXPECT_EQ(err[3], "Name sources: 38% wordlist, 37% cached, 25% Markov");
  EXPECT_EQ(err[4], "(auto-calculated from specified values)");
  // rfind with position 0 tests for a prefix. The rest of the line holds the thread count, which
  // this run does not fix.
  EXPECT_EQ(err[5].rfind("Parallel generation enabled (", 0), 0u);
  EXPECT_EQ(err[6], "Generating 2000 emails to " + out + "...");
  // Standard error is not a terminal here, so nothing of the progress bar appears.
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  const std::string text = read_file(out);
  const Strings lines = lines_of(text);
  EXPECT_EQ(lines.size(), 2000u);
  // Together with the newline count below, this shows that the last line is terminated too: 2000
  // addresses give 2000 line breaks, with no unfinished line after them.
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2000);
  EXPECT_TRUE(distinct(lines));
}

// -q does not silence a list file that fails to load: the run warns, goes on with the built-in
// names and still exits with 0. The addresses are then traced back to those names.
TEST(Run, QuietMissingNamesFileWarnsAndUsesBuiltInNames) {
  TempDir dir;
  const RunResult r = run_corvane({"-q", "-n", dir.file("missing.txt"), "-c", "300"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "Warning: Could not load names: No such file or directory (os error 2). Using "
            "defaults.\n");
  const Strings lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 300u);
  Strings firsts;
  // Taken by value, since the transform lowers each name in place before it is compared with the
  // user parts.
  for (std::string n : default_names()) {
    std::transform(n.begin(), n.end(), n.begin(), [](char c) { return char(std::tolower(c)); });
    firsts.push_back(n);
  }
  const auto built_in_domains = default_domains();
  for (const auto& line : lines) {
    EXPECT_NE(std::find(built_in_domains.begin(), built_in_domains.end(), domain_of(line)),
              built_in_domains.end())
        << line;
    const std::string user = line.substr(0, line.rfind('@'));
    const bool from_first_name = std::any_of(firsts.begin(), firsts.end(), [&](const auto& f) {
      return user.rfind(f, 0) == 0;
    });
    // Position 1 means the surname follows a single leading byte, as in "jsmith", where
    // find("smith") gives 1. This covers user parts that start with an initial instead of a whole
    // first name.
    const bool from_initial = user.find("smith") == 1 || user.find("doe") == 1 ||
                              user.find("johnson") == 1;
    EXPECT_TRUE(from_first_name || from_initial) << line;
  }
}

TEST(Run, DirectoryAsListFileWarns) {
  TempDir dir;
  const RunResult r = run_corvane({"-q", "-d", dir.path(), "-c", "5"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "Warning: Could not load domains: Is a directory (os error 21). Using defaults.\n");
  EXPECT_EQ(lines_of(r.out).size(), 5u);
}

// One file for each list packs in the line rules: byte-order mark, CRLF, blank lines, comments,
// surrounding spaces and invalid UTF-8. Reading names stops at the invalid line, so Carl Dahl
// after it is never loaded.
TEST(Run, ListFileLineRules) {
  TempDir dir;
  // A hex escape takes in all hex digits that follow it. "\xBFZed" works because Z is not one; a
  // name starting with A to F there would need the literal split in two.
  const std::string names = dir.write(
      "names.txt",
      "\xEF\xBB\xBFZed Young\r\n\r\n  \t \r\n# Not A Name\r\nAnna Berg\r\n\xff\xfe broken\r\nCarl "
      "Dahl\r\n");
  const std::string domains = dir.write("domains.txt", "a.org\nlocalhost\n  b.org  \r\n\n  #c.org\n");
  const RunResult r = run_corvane({"-n", names, "-d", domains, "-c", "400", "--min-length", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The names are Zed Young and Anna Berg, the domains a.org and b.org.
  EXPECT_NE(r.err.find("Loaded 2 names and 2 domains\n"), std::string::npos) << r.err;
  // The comment is not counted; the single word is.
  EXPECT_NE(r.err.find("Warning: skipped 1 of 3 lines in " + domains + " (no full stop: \"localhost\")\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  bool zed = false;
  for (const auto& line : lines_of(r.out)) {
    EXPECT_TRUE(domain_of(line) == "a.org" || domain_of(line) == "b.org") << line;
    EXPECT_EQ(line.find("carl"), std::string::npos) << "read past the invalid line: " << line;
    EXPECT_EQ(line.find("\xEF\xBB\xBF"), std::string::npos) << "kept the byte-order mark: " << line;
    EXPECT_EQ(line.find("not"), std::string::npos) << "took a comment for a name: " << line;
    // Also shows that the byte-order mark was removed and the first line kept: with the mark in
    // front, no address would start with "zed".
    zed = zed || line.rfind("zed", 0) == 0;
  }
  EXPECT_TRUE(zed);
}

// A readable but empty file is not a failed load: the built-in domains do not step in, and each
// address gets example.com. The 72 is the size of the built-in names list and changes with it.
TEST(Run, EmptyDomainsFileGivesTheExampleDomain) {
  TempDir dir;
  const std::string domains = dir.write("domains.txt", "");
  const RunResult r = run_corvane({"-d", domains, "-c", "50"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("Loaded 72 names and 0 domains\n"), std::string::npos) << r.err;
  for (const auto& line : lines_of(r.out)) EXPECT_EQ(domain_of(line), "example.com");
}

// A count of 0 is a valid run, not an error. It still opens the output file and empties it, so the
// old content must be gone.
TEST(Run, CountZero) {
  TempDir dir;
  const std::string out = dir.write("emails.txt", "old content\n");
  RunResult r = run_corvane({"-q", "-c", "0", "-o", out});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(out), "");
  r = run_corvane({"-q", "-c", "0"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(Run, ExistingLongerFileIsTruncated) {
  TempDir dir;
  // One mebibyte of '#', far longer than ten addresses, so a file overwritten without truncation
  // would still hold some of it.
  const std::string out = dir.write("emails.txt", std::string(1 << 20, '#'));
  const RunResult r = run_corvane({"-q", "-c", "10", "-o", out});
  ASSERT_EQ(r.exit_code, 0);
  const std::string text = read_file(out);
  EXPECT_EQ(lines_of(text).size(), 10u);
  EXPECT_EQ(text.find('#'), std::string::npos);
}

TEST(Run, ExactCountOfDistinctLinesAcrossBatches) {
  TempDir dir;
  const std::string out = dir.file("emails.txt");
  // One more than 50,000, so batches of a round size such as 1,000 leave a last batch of a single
  // address. A run that rounds to whole batches would miss the count.
  const RunResult r = run_corvane({"-q", "-c", "50001", "-n", data("names-en.txt"), "-o", out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string text = read_file(out);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 50001);
  EXPECT_TRUE(distinct(lines_of(text)));
}

TEST(Run, FilterFarTooSmallForTheRunStillEnds) {
  // A two-bit filter says "seen" to nearly everything after a few addresses; the built-in names
  // leave much of the count to the top-up, whose fallbacks must still end and repeat nothing.
  TempDir dir;
  const std::string out = dir.file("emails.txt");
  for (const bool quiet : {true, false}) {
    // By the usual Bloom formula, one entry at a rate of 0.5 needs 0.693 / 0.480 = 1.44 bits,
    // rounded up to two. Both passes write the same file, so the second must replace the first.
    Strings args{"-c", "20000", "--capacity", "1", "--fpr", "0.5", "-o", out};
    if (quiet) args.push_back("-q");
    const RunResult r = run_corvane(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string text = read_file(out);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20000) << quiet;
    EXPECT_TRUE(distinct(lines_of(text))) << quiet;
  }
}

TEST(Run, OutputErrors) {
  TempDir dir;
  struct Case {
    std::string output;
    std::string error;
  };
  // The codes are the errno values for a missing directory, a directory used as a file and a full
  // disk. The first two paths cannot be opened for writing, while /dev/full opens normally and
  // fails on write, so both stages are covered.
  const Case cases[] = {
      {dir.file("missing/emails.txt"),
       "Error: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }\n"},
      {dir.path(), "Error: Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }\n"},
      {"/dev/full", "Error: Os { code: 28, kind: StorageFull, message: \"No space left on device\" }\n"},
  };
  for (const auto& c : cases) {
    for (const bool quiet : {true, false}) {
      Strings args{"-c", "1000", "-o", c.output, "--stats"};
      if (quiet) args.push_back("-q");
      const RunResult r = run_corvane(args);
      EXPECT_EQ(r.exit_code, 1) << c.output;
      EXPECT_EQ(r.out, "");
      // One error line at the end, and no statistics.
      EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), c.error.size())), c.error);
      EXPECT_EQ(r.err.find("Statistics"), std::string::npos);
      // Without -q, progress messages may come before the error, so only the end of the stream is
      // compared there. With -q the error must be all there is.
      if (quiet) {
        EXPECT_EQ(r.err, c.error);
      }
    }
  }
}

TEST(Run, StandardOutputFullOrClosed) {
  RunOptions to_full;
  to_full.stdout_path = "/dev/full";
  RunResult r = run_corvane({"-q", "-c", "1000"}, to_full);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Os { code: 28, kind: StorageFull, message: \"No space left on device\" }\n");
  RunOptions closing;
  // The reader goes away early while 300,000 addresses, far more than a pipe holds, are still
  // being written, so a later write has to fail.
  closing.close_stdout_after = 1;
  r = run_corvane({"-q", "-c", "300000", "-n", data("names-en.txt")}, closing);
  // By default SIGPIPE would end the process. No signal and exit code 1 show that the failed write
  // came back as an ordinary error and was reported.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" }\n");
}

// --stats prints even with -q, and its block starts with an empty line. Time and throughput differ
// from run to run, so only their labels are checked; the memory figure is compared exactly and
// must not depend on the machine.
TEST(Run, QuietStatistics) {
  TempDir dir;
  const RunResult r = run_corvane({"-q", "--stats", "-c", "100", "-o", dir.file("e.txt")});
  ASSERT_EQ(r.exit_code, 0);
  const Strings err = lines_of(r.err);
  ASSERT_EQ(err.size(), 7u) << r.err;
  EXPECT_EQ(err[0], "");
  EXPECT_EQ(err[1], "=== Generation Statistics ===");
  EXPECT_EQ(err[2], "Emails generated: 100");
  EXPECT_EQ(err[3].rfind("Time elapsed: ", 0), 0u);
  EXPECT_EQ(err[4].rfind("Throughput: ", 0), 0u);
  EXPECT_EQ(err[5], "Memory usage: 1.14 MB");
  EXPECT_EQ(err[6], "Bloom filter FPR: 1.00%");
}

TEST(Run, HelpVersionAndUsageErrorsTouchNothing) {
  TempDir dir;
  const std::string out = dir.file("never.txt");
  struct Case {
    Strings args;
    int exit_code;
    bool on_stdout;
  };
  // Each case names an output file, so a run that got as far as writing addresses would leave
  // content there. Usage errors exit with 2, unlike the failures during a run, which exit with 1.
  const Case cases[] = {
      {{"--help", "-o", out}, 0, true},
      {{"-V", "-o", out}, 0, true},
      {{"--count", "-7", "-o", out}, 2, false},
      {{"--capacity", "0", "-o", out, "-q"}, 2, false},
      {{"--fpr", "1", "-o", out}, 2, false},
      {{"extra", "-o", out}, 2, false},
      {{"-q", "--quiet", "-o", out}, 2, false},
  };
  for (const auto& c : cases) {
    const RunResult r = run_corvane(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0];
    // Help and version text goes to standard output and usage errors to standard error, with the
    // other stream empty in both cases.
    EXPECT_EQ(r.out.empty(), !c.on_stdout) << c.args[0];
    EXPECT_EQ(r.err.empty(), c.on_stdout) << c.args[0];
    EXPECT_TRUE(read_file(out).empty());
  }
  EXPECT_EQ(run_corvane({"--version"}).out, "corvane 0.3.0\n");
}

TEST(Run, WarnsWhenTheListsCannotServeTheCount) {
  TempDir dir;
  const std::string names = dir.write("names.txt", "Anna Berg\nCarl Dahl\n");
  const std::string domains = dir.write("domains.txt", "x.org\n");
  const std::string no_fit =
      "Warning: no user name these names can form is 40 to 60 bytes long; every address will be "
      "a numbered fallback (userN)";
  // The two figures add up to the count asked for: 6,010 + 3,990 = 10,000. The case with a count
  // of 6000 stays just below the limit and must not warn.
  const std::string too_few =
      "Warning: these names and domains can form about 6,010 distinct addresses; about 3,990 "
      "will be numbered fallbacks (give a larger names list with -n, or --name-model letters, "
      "whose new names can form about 430,136,000)";
  const std::string too_few_fast =
      "Warning: these names and domains can form about 6,010 distinct addresses; about 3,990 "
      "will be numbered fallbacks (give a larger names list with -n)";
  struct Case {
    Strings args;
    std::string warning;  // empty: none
  };
  const Case cases[] = {
      {{"-c", "10", "--min-length", "40", "--max-length", "60"}, no_fit},
      {{"-c", "10", "-n", names, "-d", domains, "--min-length", "40", "--max-length", "60"},
       no_fit},
      {{"-c", "10000", "-n", names, "-d", domains}, too_few},
      // Without Markov names letters would add nothing; with them the count is theirs.
      {{"-c", "10000", "-n", names, "-d", domains, "--fast"}, too_few_fast},
      {{"-c", "10000", "-n", names, "-d", domains, "--name-model", "letters"}, ""},
      {{"-c", "6000", "-n", names, "-d", domains}, ""},
      {{"-c", "200000", "-n", data("names-en.txt"), "-d", data("domains.txt")}, ""},
  };
  for (const auto& c : cases) {
    for (const bool quiet : {false, true}) {
      Strings args = c.args;
      args.insert(args.end(), {"-o", dir.file("e.txt")});
      if (quiet) args.push_back("-q");
      const RunResult r = run_corvane(args);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      const bool warned = r.err.find("Warning:") != std::string::npos;
      // This warning is silenced by -q, unlike the one for a list file that cannot be loaded.
      EXPECT_EQ(warned, !quiet && !c.warning.empty()) << r.err;
      if (!quiet && !c.warning.empty()) {
        // One warning, before the generation starts.
        EXPECT_NE(r.err.find(c.warning + "\nGenerating "), std::string::npos) << r.err;
        // The first and last match being the same place means there is exactly one warning.
        EXPECT_EQ(r.err.find("Warning:"), r.err.rfind("Warning:")) << r.err;
      }
    }
  }
}

// Both values are accepted as arguments, so this exits with 1, not 2. By the usual Bloom formula a
// rate of 1e-300 takes about 1,438 bits an entry, here some 2.7e22 bits, more than a 64-bit size
// can express. The run must end with a message that names the filter, and leave no addresses.
TEST(Run, UnallocatableFilterIsAnError) {
  TempDir dir;
  const RunResult r =
      run_corvane({"-q", "--capacity", "18446744073709551615", "--fpr", "1e-300", "-o", dir.file("e.txt")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("Bloom filter"), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(dir.file("e.txt")).empty());
}

}  // namespace
}  // namespace corvane::testing
