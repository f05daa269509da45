// Every line the program writes is an address that mail systems and databases accept, whatever
// the names and domains lists hold: checked by an independent validator (Debian's
// python3-email-validator) on lists made of the faults real lists have.

#include <gtest/gtest.h>
#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/harness.hpp"

namespace corvane::testing {
namespace {

using Strings = std::vector<std::string>;

std::string source(const std::string& name) { return std::string(CORVANE_SOURCE_DIR) + "/" + name; }

const std::string HOSTILE_NAMES = source("tests/cli/hostile/names.txt");
const std::string HOSTILE_DOMAINS = source("tests/cli/hostile/domains.txt");

// The validator's verdict on a file of addresses: its summary and first problems, and whether
// all lines passed.
struct Verdict {
  bool passed = false;
  std::string report;
};

Verdict validate(const std::string& path, bool ascii) {
  const std::string command = "/usr/bin/python3 " + source("tests/cli/validate_addresses.py") +
                              " '" + path + "' " + (ascii ? "ascii" : "utf8") + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {false, "cannot run " + command};
  Verdict verdict;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    verdict.report.append(buffer, n);
  }
  verdict.passed = ::pclose(pipe) == 0;
  return verdict;
}

TEST(AddressValidity, EveryLineFromHostileListsPassesAnIndependentValidator) {
  struct Case {
    std::string label;
    Strings args;
    bool ascii;
  };
  const Case cases[] = {
      {"hostile lists", {"-q", "-n", HOSTILE_NAMES, "-d", HOSTILE_DOMAINS, "-c", "20000"}, false},
      {"hostile lists, ASCII",
       {"-q", "--ascii", "-n", HOSTILE_NAMES, "-d", HOSTILE_DOMAINS, "-c", "20000"},
       true},
      // The progress variant, fast mode, and fresh Markov names in the top-up.
      {"hostile lists, progress, fast",
       {"--fast", "-n", HOSTILE_NAMES, "-d", HOSTILE_DOMAINS, "-c", "20000"},
       false},
      {"hostile lists, ASCII, Markov",
       {"-q", "--ascii", "--markov-percent", "100", "-n", HOSTILE_NAMES, "-d", HOSTILE_DOMAINS,
        "-c", "20000"},
       true},
      {"names-intl",
       {"-q", "-n", source("data/names-intl.txt"), "-d", source("data/domains.txt"), "-c", "50000"},
       false},
      {"names-intl, ASCII",
       {"-q", "--ascii", "-n", source("data/names-intl.txt"), "-d", source("data/domains.txt"),
        "-c", "50000"},
       true},
      // Names spelt anew by the letter models, in the chunks and in the top-up.
      {"hostile lists, letters",
       {"-q", "--name-model", "letters", "--markov-percent", "60", "-n", HOSTILE_NAMES, "-d",
        HOSTILE_DOMAINS, "-c", "20000"},
       false},
      {"names-intl, letters, progress",
       {"--name-model", "letters", "--markov-percent", "50", "-n", source("data/names-intl.txt"),
        "-d", source("data/domains.txt"), "-c", "50000"},
       false},
      {"built-in lists, letters",
       {"-q", "--name-model", "letters", "--markov-percent", "50", "-c", "200000"},
       false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    Strings args = c.args;
    const std::string out = dir.file("emails.txt");
    args.insert(args.end(), {"-o", out});
    const RunResult r = run_corvane(args);
    ASSERT_EQ(r.exit_code, 0) << c.label << "\n" << r.err;
    const Verdict verdict = validate(out, c.ascii);
    EXPECT_TRUE(verdict.passed) << c.label << "\n" << verdict.report;
  }
}

TEST(AddressValidity, WarningsSayWhatTheListsLost) {
  const RunResult r =
      run_corvane({"-n", HOSTILE_NAMES, "-d", HOSTILE_DOMAINS, "-c", "10", "-o", "/dev/null"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Strings err = lines_of(r.err);
  ASSERT_GE(err.size(), 5u) << r.err;
  EXPECT_EQ(err[0], "Loading names from " + HOSTILE_NAMES + "...");
  EXPECT_EQ(err[1], "Loading domains from " + HOSTILE_DOMAINS + "...");
  EXPECT_EQ(err[2],
            "Warning: skipped 27 of 35 lines in " + HOSTILE_DOMAINS +
                " (19 not a host name: \"@mycompany.com\"; 5 repeated: \"EXAMPLE.com\"; 2 no "
                "full stop: \"localhost\"; 1 too long for an address: "
                "\"sub.sub.sub.sub.sub.sub.sub.sub.sub.sub.sub.sub.sub.sub.sub....\")");
  EXPECT_EQ(err[3], "Loaded 38 names and 8 domains");
  EXPECT_EQ(err[4], "Warning: skipped 5 of 76 names in " + HOSTILE_NAMES +
                        " (no letters or digits: \"-\")");

  // Quiet keeps them back, as it does the other lines of a run.
  const RunResult quiet = run_corvane(
      {"-q", "-n", HOSTILE_NAMES, "-d", HOSTILE_DOMAINS, "-c", "10", "-o", "/dev/null"});
  ASSERT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.err, "");
}

TEST(AddressValidity, MaximumLengthOver64IsAllowedWithAWarning) {
  const std::string warning =
      "Warning: --max-length 65 allows local parts over 64 bytes, which mail systems need not "
      "accept (RFC 5321)\n";
  const RunResult r = run_corvane({"--max-length", "65", "-c", "5", "-o", "/dev/null"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.rfind(warning, 0), 0u) << r.err;
  const RunResult at_limit = run_corvane({"--max-length", "64", "-c", "5", "-o", "/dev/null"});
  EXPECT_EQ(at_limit.err.find("Warning"), std::string::npos) << at_limit.err;
  const RunResult quiet = run_corvane({"-q", "--max-length", "65", "-c", "5"});
  ASSERT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(lines_of(quiet.out).size(), 5u);
}

// The lines that a unique column with the usual case-insensitive collation (ICU, level 2:
// accents count, case and width do not) would refuse as repeats of an earlier line; at level 1
// (PRIMARY) accents do not count either.
Strings collation_repeats(const Strings& lines,
                          icu::Collator::ECollationStrength strength = icu::Collator::SECONDARY) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(
      icu::Collator::createInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return {"no collator"};
  collator->setStrength(strength);
  std::set<std::string> keys;
  Strings repeats;
  for (const std::string& line : lines) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(line);
    std::string key(static_cast<std::size_t>(collator->getSortKey(u, nullptr, 0)), '\0');
    collator->getSortKey(u, reinterpret_cast<std::uint8_t*>(key.data()),
                         static_cast<int32_t>(key.size()));
    if (!keys.insert(key).second) repeats.push_back(line);
  }
  return repeats;
}

TEST(AddressValidity, NoTwoLinesAreOneToACaseInsensitiveCollation) {
  // Twins by width, ligature, sharp s, final sigma and the Kelvin sign, in names and domains;
  // the count is more than the names can form, so numbered fallbacks come too. A second run
  // grows the set with --exclude.
  TempDir dir;
  const std::string names = dir.write(
      "names.txt",
      "John Smith\n\uFF2A\uFF4F\uFF48\uFF4E \uFF33\uFF4D\uFF49\uFF54\uFF48\nFiona Gross\n"
      "\uFB01ona Gro\u00DF\nKim Lee\n\u212Aim Lee\n\u039F\u0394\u039F\u03A3 "
      "\u039D\u0399\u039A\u039F\u03A3\n\u03BF\u03B4\u03BF\u03C2 \u03BD\u03B9\u03BA\u03BF\u03C3\n");
  const std::string domains =
      dir.write("domains.txt", "example.com\nstra\u00DFe.de\nstrasse.de\nEXAMPLE.org\n");
  const std::string first = dir.file("first.txt");
  const std::string second = dir.file("second.txt");
  const RunResult a = run_corvane({"-q", "-n", names, "-d", domains, "-c", "3000", "-o", first});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const RunResult b = run_corvane(
      {"-q", "-n", names, "-d", domains, "-c", "3000", "--exclude", first, "-o", second});
  ASSERT_EQ(b.exit_code, 0) << b.err;
  Strings lines = lines_of(read_file(first));
  const Strings more = lines_of(read_file(second));
  lines.insert(lines.end(), more.begin(), more.end());
  ASSERT_EQ(lines.size(), 6000u);
  const Strings repeats = collation_repeats(lines);
  EXPECT_TRUE(repeats.empty()) << repeats.size() << " repeats, first " << repeats.front();
  for (const std::string& path : {first, second}) {
    const Verdict verdict = validate(path, false);
    EXPECT_TRUE(verdict.passed) << verdict.report;
  }
}

TEST(AddressValidity, ByAccentsNoTwoLinesAreOneToAnAccentInsensitiveCollation) {
  // Twins by accents and other marks, by letters the collations fold (ø, ł, đ, æ), by kana and
  // by digits of another script, in names that also meet across the join of first and last
  // name ("José" + "Emile", "Jose" + "Émile"), and in domains. The count is more than the
  // names can form, so numbered fallbacks come too. A second run grows the set with
  // --exclude, and two shards (parts of one plan) must not meet either.
  TempDir dir;
  const std::string names = dir.write(
      "names.txt",
      "\u00C5ngstr\u00F6m \u00D8lsen\nAngstrom Olsen\nAna\u00EFs M\u00FCller\nAnais Muller\n"
      "Jos\u00E9 Emile\nJose \u00C9mile\n\u0141ukasz \u0110or\u0111evi\u0107\n"
      "Lukasz Dordevic\n\u00C6sa Lee\nAesa Lee\n\u3055\u304F\u3089 \u5C71\u7530\n"
      "\u30B5\u30AF\u30E9 \u5C71\u7530\nAli\u0663 Kay\nAli3 Kay\nZo\u00EB Ray\nZoe Ray\n");
  const std::string domains =
      dir.write("domains.txt", "example.com\nm\u00FCnchen.de\nmunchen.de\n");
  const Strings common = {"-q", "-n", names, "-d", domains, "-c", "3000", "--distinct", "accents"};
  auto run_into = [&](const std::string& out, Strings extra) {
    Strings args = common;
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-o", out});
    const RunResult r = run_corvane(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return lines_of(read_file(out));
  };
  const std::string first = dir.file("first.txt");
  Strings lines = run_into(first, {});
  const Strings grown = run_into(dir.file("second.txt"), {"--exclude", first});
  ASSERT_EQ(lines.size(), 3000u);
  ASSERT_EQ(grown.size(), 3000u);
  lines.insert(lines.end(), grown.begin(), grown.end());
  Strings repeats = collation_repeats(lines, icu::Collator::PRIMARY);
  EXPECT_TRUE(repeats.empty()) << repeats.size() << " repeats, first " << repeats.front();
  for (const char* seed : {"1", "2"}) {
    Strings shards;
    for (const char* shard : {"0/2", "1/2"}) {
      const Strings part = run_into(dir.file("shard.txt"), {"--seed", seed, "--shard", shard});
      shards.insert(shards.end(), part.begin(), part.end());
    }
    ASSERT_EQ(shards.size(), 3000u);
    repeats = collation_repeats(shards, icu::Collator::PRIMARY);
    EXPECT_TRUE(repeats.empty()) << repeats.size() << " repeats, first " << repeats.front();
  }
  // The same lists by case alone give such twins: the check above can see them.
  const RunResult by_case = run_corvane({"-q", "-n", names, "-d", domains, "-c", "3000"});
  EXPECT_FALSE(collation_repeats(lines_of(by_case.out), icu::Collator::PRIMARY).empty());
}

TEST(AddressValidity, TwinsLoadIntoAPostgresColumnUniqueUnderACaseInsensitiveCollation) {
  // The same lists as above, into a real PostgreSQL 15 column with the ICU collation that
  // unique e-mail columns commonly use; the script starts and removes the server.
  RunOptions python;
  python.binary = "/usr/bin/python3";
  const RunResult r =
      run_corvane({source("tests/cli/check_collation.py"), CORVANE_BINARY}, python);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "ok\n") << r.err;
}

}  // namespace
}  // namespace corvane::testing
