// Replays the fuzz corpora through the fuzz targets' own checks, so that every input the
// fuzzers found interesting (crashes they found included) stays covered by the normal suite,
// under the sanitizer build as well.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/checks.hpp"

namespace corvane::fuzz {
namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;  // the folder under fuzz/corpus
  Problems (*check)(Bytes);
};

const Target TARGETS[] = {
    {"lists", check_lists},
    {"markov", check_markov},
    {"names", check_names},
    {"cli", check_cli},
};

// Names the target in test listings instead of dumping its bytes.
void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class CorpusReplay : public testing::TestWithParam<Target> {};

TEST_P(CorpusReplay, EveryInputKeepsTheInvariants) {
  const Target& target = GetParam();
  const fs::path folder = fs::path(CORVANE_SOURCE_DIR) / "fuzz" / "corpus" / target.name;
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  std::size_t inputs = 0;
  for (const auto& file : fs::directory_iterator(folder)) {
    if (!file.is_regular_file()) continue;
    ++inputs;
    const std::vector<std::uint8_t> bytes = read_bytes(file.path());
    std::string report;
    for (const std::string& problem : target.check(bytes)) report += "\n  " + problem;
    EXPECT_TRUE(report.empty()) << file.path() << report;
  }
  // A folder that lost its inputs would pass without testing anything.
  EXPECT_GE(inputs, 10u) << folder;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, CorpusReplay, testing::ValuesIn(TARGETS),
                         [](const testing::TestParamInfo<Target>& param) {
                           return std::string(param.param.name);
                         });

// The checks must be able to fail: each single-value invariant rejects a bad value.

TEST(CorpusChecks, ListEntryProblems) {
  struct Case {
    std::string_view entry;
    bool domain;
    bool bad;
  };
  const Case cases[] = {
      {"Anna Smith", false, false},
      {"Élodie", false, false},
      {"example.com", true, false},
      {"", false, true},
      {" Anna", false, true},
      {"Anna\r", false, true},
      {"Anna\u00A0", false, true},  // a no-break space is white space too
      {"An\nna", false, true},
      {"Anna\xC3", false, true},          // cut short
      {"\xC0\xAF", false, true},          // overlong
      {"\xED\xA0\x80", false, true},      // a surrogate
      {"\xF4\x90\x80\x80", false, true},  // above U+10FFFF
      {"localhost", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(list_entry_problem(c.entry, c.domain).has_value(), c.bad)
        << '"' << c.entry << "\" domain " << c.domain;
  }
}

TEST(CorpusChecks, SentenceProblems) {
  const std::string_view corpus = "Anna. Bob!\n\"Carl\" x";
  const std::string elsewhere(corpus);
  struct Case {
    std::vector<std::string_view> sentences;
    bool bad;
  };
  const Case cases[] = {
      {{corpus.substr(0, 5), corpus.substr(6, 4), corpus.substr(11)}, false},
      {{corpus.substr(0, 10), corpus.substr(11)}, false},  // a merge cannot be told from here
      {{corpus.substr(0, 5), corpus.substr(11)}, true},    // "Bob!" lost
      {{corpus.substr(0, 6), corpus.substr(6, 4), corpus.substr(11)}, true},  // not trimmed
      {{corpus.substr(0, 4), corpus.substr(6, 4), corpus.substr(11)}, true},  // no mark
      {{corpus.substr(6, 4), corpus.substr(0, 5), corpus.substr(11)}, true},  // out of order
      {{corpus.substr(0, 5), corpus.substr(5, 0), corpus.substr(6)}, true},   // empty
      {{std::string_view(elsewhere).substr(0, 5), corpus.substr(6)}, true},
      {{corpus.substr(0, 5), corpus.substr(6, 4)}, true},  // the tail is not white space
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(sentences_problem(corpus, cases[i].sentences).has_value(), cases[i].bad)
        << "case " << i;
  }
}

TEST(CorpusChecks, OutcomeProblems) {
  using Kind = ParseOutcome::Kind;
  const auto outcome = [](Kind kind, std::string text) {
    ParseOutcome o;
    o.kind = kind;
    o.text = std::move(text);
    return o;
  };
  ParseOutcome no_capacity = outcome(Kind::Run, "");
  no_capacity.args.capacity = 0;
  ParseOutcome certain = outcome(Kind::Run, "");
  certain.args.fpr = 1.0;
  ParseOutcome empty_path = outcome(Kind::Run, "");
  empty_path.args.names = "";
  struct Case {
    ParseOutcome outcome;
    bool bad;
  };
  const Case cases[] = {
      {outcome(Kind::Run, ""), false},
      {outcome(Kind::Help, "Usage: corvane\n"), false},
      {outcome(Kind::Version, "corvane " CORVANE_VERSION "\n"), false},
      {outcome(Kind::UsageError, "error: no\n\nFor more information, try '--help'.\n"), false},
      {outcome(Kind::Run, "text\n"), true},
      {no_capacity, true},
      {certain, true},
      {empty_path, true},
      {outcome(Kind::Help, ""), true},
      {outcome(Kind::Help, "Usage: corvane"), true},
      {outcome(Kind::Version, "corvane 0.0.0\n"), true},
      {outcome(Kind::UsageError, "error: no"), true},
      {outcome(Kind::UsageError, "no\n"), true},
      {outcome(static_cast<Kind>(7), "x\n"), true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(outcome_problem(cases[i].outcome).has_value(), cases[i].bad) << "case " << i;
  }
}

TEST(CorpusChecks, SplitInput) {
  struct Case {
    std::string_view input;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"", {}}, {"a", {"a"}}, {"a\nb", {"a", "b"}}, {"a\n", {"a", ""}}, {"\n\n", {"", "", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_input(bytes_of(c.input), '\n'), c.pieces) << '"' << c.input << '"';
  }
}

}  // namespace
}  // namespace corvane::fuzz
