// End-to-end runs of --pseudonymize: the same bytes whatever the threads and the passes, the
// same fake per input whatever the order, what a grown input set changes, keys, folding, the
// independent validator, the key kept out of every output and message, the refusals, and a
// PostgreSQL table masked with the map (tests/cli/check_pseudonym_postgres.py).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cli/harness.hpp"
#include "generator/base/accent_key.hpp"
#include "generator/base/unicode_text.hpp"

namespace corvane::testing {
namespace {

using Strings = std::vector<std::string>;

// At 36 bytes it is well past the 16 the program asks for. TheKeyShowsNowhere searches for its
// first 12 characters, so these must stay text that no generated address or message could hold.
constexpr std::string_view KEY = "SECRET-KEY-MATERIAL-0123456789abcdef";

std::string source(const std::string& path) { return std::string(CORVANE_SOURCE_DIR) + "/" + path; }

// The last line ends in a newline too; an empty list gives an empty string.
std::string joined(const Strings& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Inputs as a customer table holds them: some alike but for case and spaces.
Strings customer_inputs(std::size_t n, std::string_view stem = "customer") {
  Strings inputs;
  for (std::size_t i = 0; i < n; ++i) {
    // The capital in Corp gives case folding something to do; i % 13 spreads the inputs over 13
    // domains.
    inputs.push_back(std::string(stem) + std::to_string(i) + "@Corp" + std::to_string(i % 13) +
                     ".example");
    if (i % 50 == 0) inputs.push_back("  " + text::ascii_lower(inputs.back()) + " ");
  }
  return inputs;
}

// The fakes are the lines of standard output, so they include a CSV header and are of no use when
// the run writes to a file with -o.
struct Mapped {
  RunResult run;
  Strings fakes;
};

// Runs the program over the inputs with the key in the file "key", which the caller must have
// written to dir first. Each call overwrites inputs.txt. The exit code is not checked here, since
// some callers expect a refusal.
Mapped map(const TempDir& dir, const Strings& inputs, Strings args) {
  const std::string in = dir.write("inputs.txt", joined(inputs));
  Strings all = {"--pseudonymize", in, "--key-file", dir.file("key")};
  all.insert(all.end(), args.begin(), args.end());
  Mapped out;
  out.run = run_corvane(all);
  out.fakes = lines_of(out.run.out);
  return out;
}

// Pairs the two lists by position, which holds only for plain output with one fake a line and no
// header. The spellings customer_inputs makes differ as raw strings, so none overwrites another.
std::map<std::string, std::string> by_input(const Strings& inputs, const Strings& fakes) {
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < inputs.size() && i < fakes.size(); ++i) out[inputs[i]] = fakes[i];
  return out;
}

// The count in "...; N took a later candidate" of a run's report.
std::uint64_t later_of(const RunResult& r) {
  const auto at = r.err.find(" took a later candidate");
  if (at == std::string::npos) return UINT64_MAX;
  // The search starts one before the space that opens the phrase, or it would find that space
  // itself. In "; 1,234 took a later candidate" it stops at the space before the 1.
  const auto begin = r.err.rfind(' ', at - 1) + 1;
  std::string digits;
  for (char c : r.err.substr(begin, at - begin)) {
    // Drops the thousands separators, at which stoull would stop: "1,234" would read as 1.
    if (c != ',') digits.push_back(c);
  }
  return std::stoull(digits);
}

// The single-threaded run comes first and is the reference; the other thread counts and the run in
// several passes must match it line for line.
TEST(Pseudonyms, SameBytesOnAnyThreadsAndInParts) {
  TempDir dir;
  dir.write("key", std::string(KEY));
  const Strings inputs = customer_inputs(30000);
  const Strings names = {"-n", data("names-en.txt")};
  Strings first;
  for (const Strings& extra :
       {Strings{"--threads", "1"}, Strings{"--threads", "3"}, Strings{"--threads", "15"},
        // A budget that holds about 7,000 first candidates at once: five passes.
        Strings{"--memory", std::to_string((96u << 20) + 200000)}}) {
    Strings args = names;
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"--format", "csv", "--with-original"});
    const Mapped m = map(dir, inputs, args);
    ASSERT_EQ(m.run.exit_code, 0) << m.run.err;
    // One row for each input, second spellings included, and the CSV header: 30601 lines.
    EXPECT_EQ(m.fakes.size(), inputs.size() + 1);
    if (first.empty()) {
      first = m.fakes;
    } else {
      EXPECT_EQ(m.fakes, first) << extra[0] << " " << extra[1];
    }
    // Shows that the budget really split the work: 30000 different people at about 7000 a pass
    // need five. Were the budget to hold them all, the comparison above would pass without testing
    // passes.
    if (extra[0] == "--memory") {
      EXPECT_NE(m.run.err.find("in 5 passes"), std::string::npos) << m.run.err;
    }
  }
}

TEST(Pseudonyms, OrderCaseAndKeysDecideAsPromised) {
  TempDir dir;
  dir.write("key", std::string(KEY));
  const Strings inputs = customer_inputs(20000);
  const Strings names = {"-n", data("names-en.txt"), "-q"};
  const Mapped m = map(dir, inputs, names);
  ASSERT_EQ(m.run.exit_code, 0) << m.run.err;
  EXPECT_TRUE(m.run.err.empty()) << m.run.err;
  const auto fakes = by_input(inputs, m.fakes);
  // Alike by case and surrounding spaces: one person, one fake; otherwise never one fake.
  std::map<std::string, std::set<std::string>> folded;
  // Groups the fakes by the input as the program should see it, trimmed and case-folded, so both
  // spellings of a person land in one set.
  for (const auto& [input, fake] : fakes) folded[text::fold_case(text::trim(input))].insert(fake);
  std::set<std::string> all;
  for (const auto& [input, set] : folded) {
    EXPECT_EQ(set.size(), 1u) << input;
    all.insert(*set.begin());
  }
  // Two people sharing a fake would collapse into one entry of all and make it smaller than
  // folded.
  EXPECT_EQ(all.size(), folded.size());

  Strings shuffled = inputs;
  // The fixed seed gives the same order on each run, so a failure can be repeated.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  const Mapped again = map(dir, shuffled, names);
  // Compared by input and not as lines, because the output follows the order of the inputs.
  EXPECT_EQ(by_input(shuffled, again.fakes), fakes);

  // Replaces the key file that map() reads, so it has to come after the runs that use the first
  // key.
  dir.write("key", "another key, as long as it takes");
  const Mapped other = map(dir, inputs, names);
  std::size_t same = 0;
  for (const auto& [input, fake] : by_input(inputs, other.fakes)) same += fakes.at(input) == fake;
  // A few fakes may agree by chance under both keys; fewer than 204 of the 20400 inputs may.
  EXPECT_LT(same, inputs.size() / 100);
}

// A then A and B: an input of A keeps its fake unless it, or an input ranked before it, met
// another's candidate (the runs count those). On names-en's space and on one of a few
// thousand addresses.
TEST(Pseudonyms, AddedInputsChangeOnlyWhereCandidatesMeet) {
  TempDir dir;
  dir.write("key", std::string(KEY));
  dir.write("names.txt", "Ann Lee\nBob Ray\nCy Fox\nDee Hart\nEve Stone\nFlo Park\n");
  dir.write("domains.txt", "a.test\nb.test\n");
  struct Case {
    Strings lists;
    std::size_t a;
    std::size_t b;
  };
  for (const Case& c : {Case{{"-n", data("names-en.txt")}, 1000000, 1000},
                        Case{{"-n", dir.file("names.txt"), "-d", dir.file("domains.txt")}, 800, 400}}) {
    const Strings a = customer_inputs(c.a);
    Strings ab = a;
    // The other stem keeps newcomers from folding to an existing customer. They are appended, so
    // index i means the same input in both runs.
    for (const std::string& b : customer_inputs(c.b, "newcomer")) ab.push_back(b);
    // Run without -q: later_of reads its count from the report on standard error.
    const Mapped first = map(dir, a, c.lists);
    const Mapped grown = map(dir, ab, c.lists);
    ASSERT_EQ(first.run.exit_code, 0) << first.run.err;
    ASSERT_EQ(grown.run.exit_code, 0) << grown.run.err;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < a.size(); ++i) changed += first.fakes[i] != grown.fakes[i];
    EXPECT_LE(changed, later_of(first.run) + later_of(grown.run));
    std::set<std::string> distinct(grown.fakes.begin(), grown.fakes.end());
    std::set<std::string> folded;
    for (const std::string& input : ab) folded.insert(text::fold_case(text::trim(input)));
    EXPECT_EQ(distinct.size(), folded.size());
    RecordProperty(c.a == 1000000 ? "changed_names_en" : "changed_small", static_cast<int>(changed));
    if (c.a != 1000000) {
      // The small space must show at least one change, or the bound above would never have been
      // put to use.
      EXPECT_GT(changed, 0u);
    }
  }
}

TEST(Pseudonyms, DistinctByAccentsAndValidByTheIndependentValidator) {
  TempDir dir;
  dir.write("key", std::string(KEY));
  // The names come in pairs that differ only by accents, so fakes that differ as text can still
  // share an accent key.
  dir.write("names.txt", "José García\nJose Garcia\nZoë Åberg\nZoe Aberg\nAnaïs Müller\nAnais Muller\n");
  const Strings inputs = customer_inputs(1500);
  const Mapped m = map(dir, inputs, {"-n", dir.file("names.txt"), "--distinct", "accents", "-q"});
  ASSERT_EQ(m.run.exit_code, 0) << m.run.err;
  std::set<std::string> keys;
  for (const std::string& fake : m.fakes) keys.insert(accent_key(fake));
  std::set<std::string> folded;
  for (const std::string& input : inputs) folded.insert(text::fold_case(text::trim(input)));
  EXPECT_EQ(keys.size(), folded.size());

  // The fakes go to a file here, so only the run's result is used and en.fakes is left alone.
  const Mapped en = map(dir, customer_inputs(20000), {"-n", data("names-en.txt"), "-q", "-o", dir.file("fakes.txt")});
  ASSERT_EQ(en.run.exit_code, 0) << en.run.err;
  // The validator refuses repeats too: keep one line of each input.
  Strings unique;
  std::set<std::string> seen;
  for (const std::string& line : lines_of(read_file(dir.file("fakes.txt")))) {
    if (seen.insert(line).second) unique.push_back(line);
  }
  dir.write("unique.txt", joined(unique));
  RunOptions python;
  // run_corvane starts whatever binary the options name, here Python with the script as its first
  // argument.
  python.binary = "/usr/bin/python3";
  const RunResult v = run_corvane({source("tests/cli/validate_addresses.py"), dir.file("unique.txt"), "utf8"}, python);
  EXPECT_EQ(v.exit_code, 0) << v.out;
}

// Covers runs that succeed and runs that are refused, so exit codes are not checked: an error
// message must not quote the key either.
TEST(Pseudonyms, TheKeyShowsNowhere) {
  TempDir dir;
  dir.write("key", std::string(KEY));
  dir.write("short", "SECRETSHORT");
  const Strings inputs = customer_inputs(200);
  for (const Strings& args :
       {Strings{"--format", "csv", "--with-original"}, Strings{"--format", "jsonl", "--stats"},
        Strings{"--format", "sql", "--with-original"}, Strings{"-o", dir.file("out.csv"), "--format", "csv"},
        Strings{"--key-file", dir.file("short")}, Strings{"-c", "5"}}) {
    const Mapped m = map(dir, inputs, args);
    const std::string file = args[0] == "-o" ? read_file(dir.file("out.csv")) : "";
    for (const std::string& text : {m.run.out, m.run.err, file}) {
      // Looking for the first 12 characters also catches a key that was cut short when printed.
      EXPECT_EQ(text.find(KEY.substr(0, 12)), std::string::npos) << text.substr(0, 300);
      EXPECT_EQ(text.find("SECRETSHORT"), std::string::npos);
    }
  }
}

TEST(Pseudonyms, RefusalsComeBeforeAnyOutput) {
  TempDir dir;
  dir.write("key", std::string(KEY));
  // Exactly 15 bytes, one below the least length accepted.
  dir.write("short", "fifteen bytes..");
  dir.write("names.txt", "Ann Lee\nBob Ray\n");
  dir.write("domain.txt", "a.test\n");
  dir.write("inputs.txt", joined(customer_inputs(20000)));
  // Counted once all the fixtures are written; any output or temporary file a refused run left
  // behind would raise it.
  const std::size_t entries = folder_entries(dir.path()).size();
  const std::string in = dir.file("inputs.txt");
  const std::string out = dir.file("out.txt");
  struct Case {
    Strings args;
    int exit_code;
    std::string says;
  };
  const Case cases[] = {
      {{"--pseudonymize", in}, 2, "needs its key"},
      {{"--pseudonymize", in, "--key-file", dir.file("short")}, 2, "at least 16 bytes"},
      {{"--pseudonymize", in, "--key-file", dir.file("missing")}, 2, "cannot read the key"},
      {{"--pseudonymize", in, "--key-file", dir.path()}, 2, "cannot read the key"},
      {{"--pseudonymize", in, "--key-file", dir.file("key"), "-c", "10"}, 2, "'--count <COUNT>' cannot"},
      // The count's default, given, is still a count asked for; so is the whole run as a shard.
      {{"--pseudonymize", in, "--key-file", dir.file("key"), "-c", "1000"}, 2, "'--count <COUNT>' cannot"},
      {{"--pseudonymize", in, "--key-file", dir.file("key"), "--seed", "1"}, 2, "'--seed <SEED>' cannot"},
      {{"--pseudonymize", in, "--key-file", dir.file("key"), "--shard", "0/1"}, 2, "'--shard <SHARD>' cannot"},
      {{"--pseudonymize", in, "--key-file", dir.file("key"), "--name-model", "letters"},
       2,
       "'--name-model letters' cannot"},
      {{"--pseudonymize", in, "--key-file", dir.file("key"), "--with-original"}, 2, "adds a column"},
      {{"--key-file", dir.file("key")}, 2, "is the key of"},
      {{"--with-original"}, 2, "adds the inputs"},
      {{"--pseudonymize", in, "--key-file", dir.file("key"), "-n", dir.file("names.txt"), "-d",
        dir.file("domain.txt")},
       2,
       "can give about"},
      {{"--pseudonymize", dir.file("none"), "--key-file", dir.file("key")}, 1, "No such file"},
  };
  // Each case names an output file, so a run that opened its target before refusing would show in
  // the folder. Refused arguments exit with 2, an input file that is not there with 1.
  for (const Case& c : cases) {
    Strings args = c.args;
    args.insert(args.end(), {"-o", out});
    const RunResult r = run_corvane(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.says << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(folder_entries(dir.path()).size(), entries) << c.says;
  }
}

TEST(Pseudonyms, AMapMasksAPostgresqlTableWithItsUniqueIndexHolding) {
  RunOptions python;
  python.binary = "/usr/bin/python3";
  const RunResult r = run_corvane({source("tests/cli/check_pseudonym_postgres.py"), CORVANE_BINARY,
                                   data("names-en.txt")},
                                  python);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The script's line count is checked as well, so one that stops early with status 0 still fails.
  EXPECT_EQ(lines_of(r.out).size(), 6u) << r.out << r.err;
}

TEST(Pseudonyms, StandardInputMapsAsAFileDoes) {
  TempDir dir;
  dir.write("key", std::string(KEY));
  const std::string in = dir.write("inputs.txt", joined(customer_inputs(3000)));
  const RunResult from_file = run_corvane({"--pseudonymize", in, "--key-file", dir.file("key"), "-q"});
  RunOptions shell;
  shell.binary = "/bin/sh";
  // This -c belongs to the shell. The paths are not quoted, so they must hold no spaces, and the
  // pipeline's status is that of the program, its last command.
  const RunResult piped = run_corvane({"-c", "cat " + in + " | " + CORVANE_BINARY +
                                              " --pseudonymize - -q --key-file " + dir.file("key")},
                                      shell);
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.out, from_file.out);
}

}  // namespace
}  // namespace corvane::testing
