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

// One fuzz target. Its check takes the raw bytes of one input and returns the problems found, so
// an empty result means that the input passed.
struct Target {
  const char* name;  // the folder under fuzz/corpus
  Problems (*check)(Bytes);
};

// A name serves twice, as the corpus folder and as the ending of the test's name. It has to be
// unique and made of characters googletest takes there (letters, digits, underscores), and a new
// entry needs a folder with at least ten files.
const Target TARGETS[] = {
    {"lists", check_lists}, {"markov", check_markov},   {"names", check_names},
    {"cli", check_cli},     {"records", check_records},
};

// Names the target in test listings instead of dumping its bytes.
void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

// Binary mode and stream buffer iterators bring in the bytes as stored, white space, line ends and
// zero bytes included. A file that cannot be opened gives an empty vector, the same as an empty
// input.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Passes pointer and length, so a zero byte inside the text does not end it.
Bytes bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Holds no state; it ties the test body to its parameter, which each instance reads through
// GetParam().
class CorpusReplay : public testing::TestWithParam<Target> {};

TEST_P(CorpusReplay, EveryInputKeepsTheInvariants) {
  const Target& target = GetParam();
  const fs::path folder = fs::path(CORVANE_SOURCE_DIR) / "fuzz" / "corpus" / target.name;
  // directory_iterator throws on a missing folder; stopping here first gives a failure that names
  // the path.
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  std::size_t inputs = 0;
  for (const auto& file : fs::directory_iterator(folder)) {
    // Subfolders are neither entered nor counted, so they cannot help the folder reach the minimum
    // checked at the end.
    if (!file.is_regular_file()) continue;
    ++inputs;
    const std::vector<std::uint8_t> bytes = read_bytes(file.path());
    // The problems of one file go into one report, and EXPECT lets the loop go on, so a single run
    // shows each failing file with everything found in it.
    std::string report;
    for (const std::string& problem : target.check(bytes)) report += "\n  " + problem;
    EXPECT_TRUE(report.empty()) << file.path() << report;
  }
  // A folder that lost its inputs would pass without testing anything.
  EXPECT_GE(inputs, 10u) << folder;
}

// Makes one test per entry of TARGETS. The lambda supplies the ending, so the first is
// Fuzz/CorpusReplay.EveryInputKeepsTheInvariants/lists; without it the tests would be told apart
// by number.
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
  // The malformed entries sit right at the limits of UTF-8: ED A0 80 works out to U+D800, the
  // first surrogate, and F4 90 80 80 to U+110000, one past the last code point.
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
    // Only whether a problem is reported is compared, so the wording of the messages is not fixed
    // by this test.
    EXPECT_EQ(list_entry_problem(c.entry, c.domain).has_value(), c.bad)
        << '"' << c.entry << "\" domain " << c.domain;
  }
}

TEST(CorpusChecks, SentenceProblems) {
  // Offsets used below: "Anna." is 0 to 4, "Bob!" 6 to 9, the line feed 10, and the quoted rest
  // starts at 11. That rest has no closing mark and still passes, as the last sentence may end
  // with the text.
  const std::string_view corpus = "Anna. Bob!\n\"Carl\" x";
  // Same characters in other storage. A sentence cut from this copy equals "Anna." but is no view
  // into corpus, so the check has to compare positions and not just text.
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
  // The loop runs by index because a list of views makes a poor label; the number in a failure
  // message counts from 0.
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
  empty_path.args.names_file = "";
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

TEST(CorpusChecks, DisplayNameProblems) {
  struct Case {
    std::string_view display;
    bool ascii;
    bool bad;
  };
  // Commas, quotes and U+2028 may be shown, but control characters may not, whether below 0x20,
  // 0x7F or in the C1 range. With ascii set, a valid "ë" is a problem too.
  const Case cases[] = {
      {"O'Brien,", false, false}, {"Zoë\u2028", false, false},
      {"Zoe", true, false},       {"", false, false},  // a record without a name shows none
      {"Zoë", true, true},        {"An\x01na", false, true},
      {"Anna\x7F", false, true},  {"Anna\u0085", false, true},  // a C1 control
      {"Anna\xC3", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_name_problem(c.display, c.ascii).has_value(), c.bad)
        << '"' << c.display << "\" ascii " << c.ascii;
  }
}

// Each reader takes the output that keeps the records and refuses output that does not.
TEST(CorpusChecks, RecordReadBackProblems) {
  // Chosen so that each format has something to escape: an apostrophe for SQL, double quotes for
  // CSV and JSON, a comma for CSV, and an empty last name, which must not turn into NULL.
  const std::vector<PersonRecord> records = {{"ann@example.com", "Ann", "O'Brien"},
                                             {"x@example.com", "\"Q\",", ""}};
  enum class Reader { Csv, Jsonl, Sql, Mysql };
  // The table matters to the two SQL readers alone. It comes last and has a default, so the other
  // cases can leave it out.
  struct Case {
    Reader reader;
    std::string written;
    bool bad;
    std::string_view table = "people";
  };
  constexpr std::string_view HEADER = "email,first_name,last_name\n";
  constexpr std::string_view INSERT =
      "INSERT INTO \"people\" (email, first_name, last_name) VALUES\n";
  // The name "Q", is wrapped in quotes with its own quotes doubled, which gives """Q"",". The
  // empty last name is written as "".
  const std::string csv =
      std::string(HEADER) + "ann@example.com,Ann,O'Brien\nx@example.com,\"\"\"Q\"\",\",\"\"\n";
  // A valid header and first row. Cases append their own second row to it, so the fault lies in
  // that row; used alone, it is one record short.
  const std::string ann_csv = std::string(HEADER) + "ann@example.com,Ann,O'Brien\n";
  const std::string ann_json =
      "{\"email\":\"ann@example.com\",\"first_name\":\"Ann\",\"last_name\":\"O'Brien\"}\n";
  const std::string jsonl =
      ann_json + "{\"email\":\"x@example.com\",\"first_name\":\"\\\"Q\\\",\",\"last_name\":\"\"}\n";
  // Ends in a comma, so the statement stays open until a case adds the last row and its semicolon.
  const std::string ann_sql = std::string(INSERT) + "('ann@example.com', 'Ann', 'O''Brien'),\n";
  const std::string sql = ann_sql + "('x@example.com', '\"Q\",', '');\n";
  // Stops right after the comma before the last name, so a case decides how the empty name is
  // written.
  const std::string x_row = "x@example.com,\"\"\"Q\"\",\",";
  constexpr std::string_view MYSQL_HEADER = "SET NAMES utf8mb4;\n";
  const std::string MYSQL_INSERT =
      std::string(MYSQL_HEADER) + "INSERT INTO `people` (email, first_name, last_name) VALUES\n";
  // Here the apostrophe is escaped with a backslash, where the other SQL form doubles it.
  const std::string mysql_ann = MYSQL_INSERT + "('ann@example.com', 'Ann', 'O\\'Brien'),\n";
  const std::string mysql = mysql_ann + "('x@example.com', '\"Q\",', '');\n";
  // Each reader starts with its correct output, and the bad cases mostly differ from it in one
  // place. JSON lines must hold the three keys once, in this order, with strings as values and
  // nothing after the brace. SQL must be one INSERT for both rows with no further statement, and a
  // table such as app.people is quoted in two parts, "app"."people", not as one name.
  const Case cases[] = {
      {Reader::Csv, csv, false},
      {Reader::Csv, ann_csv + x_row + "\n", true},    // the empty name unquoted: NULL
      {Reader::Csv, ann_csv + x_row + "\"\"", true},  // no final line feed
      {Reader::Csv, ann_csv + "x@example.com,\"\"\"Q\"\",\"x,\"\"\n", true},
      {Reader::Csv, ann_csv + "x@example.com,\"Q\",\"\"\n", true},      // the comma lost
      {Reader::Csv, ann_csv + "x@example.com,\"\"\"Q\",\"\"\n", true},  // never closed
      {Reader::Csv, std::string(HEADER) + "ann@example.com,A\"nn,O'Brien\n", true},
      {Reader::Csv, std::string(HEADER) + "ann@example.com,Ann\r,O'Brien\n", true},
      {Reader::Csv, ann_csv, true},
      {Reader::Csv, csv.substr(HEADER.size()), true},
      {Reader::Jsonl, jsonl, false},
      {Reader::Jsonl, ann_json, true},
      {Reader::Jsonl, jsonl.substr(0, jsonl.size() - 1), true},
      {Reader::Jsonl, ann_json + "{\"email\":\"x@example.com\",\"first_name\":\"\\\"Q\\\",\"}\n",
       true},
      {Reader::Jsonl,
       ann_json +
           "{\"email\":\"x@example.com\",\"last_name\":\"\",\"first_name\":\"\\\"Q\\\",\"}\n",
       true},
      {Reader::Jsonl,
       ann_json + "{\"email\":\"x@example.com\",\"email\":\"x@example.com\",\"first_name\":"
                  "\"\\\"Q\\\",\",\"last_name\":\"\"}\n",
       true},
      {Reader::Jsonl,
       ann_json +
           "{\"email\":\"x@example.com\",\"first_name\":\"\\\"Q\\\",\",\"last_name\":null}\n",
       true},
      {Reader::Jsonl,
       ann_json +
           "{\"email\":\"x@example.com\",\"first_name\":\"\\\"Q\\\",\",\"last_name\":\"\"}x\n",
       true},
      {Reader::Jsonl,
       "{\"email\":\"ann@example.com\",\"first_name\":\"A\x01nn\",\"last_name\":\"O'Brien\"}\n" +
           jsonl.substr(ann_json.size()),
       true},
      {Reader::Jsonl,
       "{\"email\":\"ann@example.com\",\"first_name\":\"A\xFFnn\",\"last_name\":\"O'Brien\"}\n" +
           jsonl.substr(ann_json.size()),
       true},
      {Reader::Sql, sql, false},
      {Reader::Sql,
       "INSERT INTO \"app\".\"people\" (email, first_name, last_name) VALUES\n" +
           sql.substr(INSERT.size()),
       false, "app.people"},
      {Reader::Sql,
       "INSERT INTO \"main\".\"people\" (email, first_name, last_name) VALUES\n" +
           sql.substr(INSERT.size()),
       false, "main.people"},
      {Reader::Sql, ann_sql + "('x@example.com', '\"Q\",', NULL);\n", true},
      {Reader::Sql,
       std::string(INSERT) + "('ann@example.com', 'Ann', 'O'Brien'),\n" +
           sql.substr(ann_sql.size()),
       true},
      {Reader::Sql, sql + "DROP TABLE \"people\";\n", true},
      {Reader::Sql, sql + "INSERT INTO \"other\" VALUES (1);\n", true},
      {Reader::Sql,
       std::string(INSERT) + "('ann@example.com', 'Ann', 'O''Brien');\n" + std::string(INSERT) +
           "('x@example.com', '\"Q\",', '');\n",
       true},  // two statements for two rows
      {Reader::Sql, ann_sql + "('x@example.com', '\"Q\"', '');\n", true},
      {Reader::Sql, sql, true, "app.people"},
      {Reader::Mysql, mysql, false},
      {Reader::Mysql, mysql.substr(MYSQL_HEADER.size()), true},  // no SET NAMES
      {Reader::Mysql, mysql, true, "app.people"},
      {Reader::Mysql,
       std::string(MYSQL_HEADER) +
           "INSERT INTO `app`.`people` (email, first_name, last_name) "
           "VALUES\n" +
           mysql.substr(MYSQL_INSERT.size()),
       false, "app.people"},
      // MySQL reads a backslash as an escape: \" is a quote, and a backslash left before the
      // closing quote keeps the string open.
      {Reader::Mysql, mysql_ann + "('x@example.com', '\\\"Q\\\",', '');\n", false},
      {Reader::Mysql, mysql_ann + "('x@example.com', '\\\"Q\\\",\\', '');\n", true},
      {Reader::Mysql, mysql_ann + "('x@example.com', '\"Q\",', '')\n", true},  // never ended
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::optional<std::string> problem;
    // All four readers are handled; a new one without a case here would leave problem empty and
    // look like accepted output.
    switch (c.reader) {
      case Reader::Csv:
        problem = csv_problem(c.written, records);
        break;
      case Reader::Jsonl:
        problem = jsonl_problem(c.written, records);
        break;
      case Reader::Sql:
        problem = sql_problem(c.written, c.table, records);
        break;
      case Reader::Mysql:
        problem = mysql_problem(c.written, c.table, records);
        break;
    }
    // value_or keeps the message printable when a bad output was wrongly accepted and there is no
    // problem to show.
    EXPECT_EQ(problem.has_value(), c.bad) << "case " << i << ": " << problem.value_or("none");
  }
}

TEST(CorpusChecks, SplitInput) {
  struct Case {
    std::string_view input;
    std::vector<std::string> pieces;
  };
  // Input that is not empty gives one piece more than it has separators, so "a\n" ends in an empty
  // piece and "\n\n" gives three. Empty input gives no piece at all, not one empty piece.
  const Case cases[] = {
      {"", {}}, {"a", {"a"}}, {"a\nb", {"a", "b"}}, {"a\n", {"a", ""}}, {"\n\n", {"", "", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_input(bytes_of(c.input), '\n'), c.pieces) << '"' << c.input << '"';
  }
}

}  // namespace
}  // namespace corvane::fuzz
