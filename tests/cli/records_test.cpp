// End-to-end runs of the record formats: loaded into real PostgreSQL and SQLite databases and
// read back (tests/cli/check_records.py), the CSV and the MySQL SQL into MariaDB
// (tests/cli/check_mariadb.py), loads with --postgres (tests/cli/check_postgres.py),
// one header per shard file, every format the same records as the text output, and the domains
// reserved for testing.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/harness.hpp"
#include "output/format.hpp"

namespace corvane::testing {
namespace {

using Strings = std::vector<std::string>;

constexpr const char* PYTHON = "/usr/bin/python3";

std::string source(const std::string& path) { return std::string(CORVANE_SOURCE_DIR) + "/" + path; }

TEST(Records, EveryFormatLoadsIntoPostgresqlAndSqliteAndReadsBackAsItsNames) {
  RunOptions python;
  python.binary = PYTHON;
  const RunResult r = run_corvane(
      {source("tests/cli/check_records.py"), CORVANE_BINARY,
       source("tests/cli/hostile/record-names.txt"), data("names-intl.txt"), data("names-en.txt")},
      python);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(lines_of(r.out).size(), 10u) << r.out << r.err;
}

TEST(Records, PostgresLoadsGrowRollBackAndFailCleanly) {
  RunOptions python;
  python.binary = PYTHON;
  const RunResult r = run_corvane(
      {source("tests/cli/check_postgres.py"), CORVANE_BINARY, data("names-en.txt")}, python);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(lines_of(r.out).size(), 21u) << r.out << r.err;
}

// `records` as the format `name` (with the MySQL dialect for SQL) writes them in a run: header,
// records, footer.
std::string format_records(std::string_view name,
                           const std::vector<std::array<std::string, 3>>& records) {
  const std::unique_ptr<Format> format =
      find_format(name)->make({.table = "people", .sql_dialect = SqlDialect::Mysql});
  const auto& person = dynamic_cast<const PersonFormat&>(*format);
  std::string out = person.header();
  for (std::size_t row = 0; row < records.size(); ++row) {
    person.append_record(out, records[row][0], records[row][1], records[row][2], row);
  }
  return out + person.footer(records.size());
}

// The CSV through the documented LOAD DATA recipe (the README's MySQL
// and MariaDB section) and the MySQL SQL through `mariadb <`, from runs of the binary and from
// records with bytes no names list can hold (line breaks, NUL, Control-Z), each read back from
// the table byte for byte; and into the recipe's table, whose UNIQUE column ignores accents,
// every row with --distinct accents and none, with an error, without (tests/cli/check_mariadb.py).
TEST(Records, CsvAndMysqlSqlLoadIntoMariadbAndReadBackAsWritten) {
  TempDir dir;
  const std::vector<std::array<std::string, 3>> records = {
      {"a@example.com", "NULL", "null"},
      {"b@example.com", "\\N", "\\n"},
      {"c@example.com", "O'Brien", "\"Q\""},
      {"d@example.com", "Back\\", "a,b"},
      {"e@example.com", "a\nb", "c\r\nd"},
      {"f@example.com", "Smile😀", "Zoë 山本"},
      {"g@example.com", "", ""},
      {"h@example.com", "\\'", "\\\\\""},
      {"i@example.com", std::string("x\0y", 3), "\x1a\t"},
      {"j@example.com", " Nul ", "NULLx"},
      {"k@example.com", "\"", "\"\""},
  };
  for (const char* name : {"jsonl", "csv", "sql"}) {
    dir.write(std::string("records.") + name, format_records(name, records));
  }
  RunOptions python;
  python.binary = PYTHON;
  const RunResult r = run_corvane(
      {source("tests/cli/check_mariadb.py"), CORVANE_BINARY, source("README.md"), dir.path(),
       source("tests/cli/hostile/record-names.txt"), data("names-intl.txt")},
      python);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(lines_of(r.out).size(), 6u) << r.out << r.err;
}

TEST(Records, EachShardFileHasItsHeaderAndTheShardsAddresses) {
  TempDir dir;
  // With the word model, and with names a letter model makes in the chunks.
  const Strings models[] = {{}, {"--name-model", "letters", "--markov-percent", "50"}};
  for (const Strings& model : models) {
    const std::string model_name = model.empty() ? "words" : "letters";
    Strings common = {"-n", data("names-en.txt"), "-c", "20000", "-q", "--seed", "3"};
    common.insert(common.end(), model.begin(), model.end());
    std::set<std::string> text_emails;
    for (const char* shard : {"0/3", "1/3", "2/3"}) {
      Strings text_args = common;
      text_args.insert(text_args.end(), {"--shard", shard});
      const RunResult text = run_corvane(text_args);
      ASSERT_EQ(text.exit_code, 0) << text.err;
      for (const std::string& line : lines_of(text.out)) text_emails.insert(line);
      Strings csv_args = text_args;
      csv_args.insert(csv_args.end(), {"--format", "csv", "-o", dir.file("shard.csv")});
      const RunResult csv = run_corvane(csv_args);
      ASSERT_EQ(csv.exit_code, 0) << csv.err;
      const Strings lines = lines_of(read_file(dir.file("shard.csv")));
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], "email,first_name,last_name") << shard;
      // The shard's records are its text output, line for line.
      Strings csv_emails;
      for (std::size_t i = 1; i < lines.size(); ++i) {
        csv_emails.push_back(lines[i].substr(0, lines[i].find(',')));
      }
      EXPECT_TRUE(csv_emails == lines_of(text.out)) << shard << " " << model_name;
    }
    EXPECT_EQ(text_emails.size(), 20000u) << model_name;
  }
}

TEST(Records, EmptyRunsAndStandardOutputGiveWellFormedFiles) {
  TempDir dir;
  struct Case {
    const char* format;
    std::string empty;  // what a count of 0 writes
  };
  const Case cases[] = {{"csv", "email,first_name,last_name\n"}, {"jsonl", ""}, {"sql", ""}};
  for (const Case& c : cases) {
    const RunResult none = run_corvane({"-c", "0", "-q", "--format", c.format});
    ASSERT_EQ(none.exit_code, 0) << none.err;
    EXPECT_EQ(none.out, c.empty) << c.format;
    // Standard output and a file hold the same bytes, on the quiet and the progress path.
    const Strings args = {"-c", "3000", "--seed", "4", "--format", c.format};
    Strings quiet = args;
    quiet.push_back("-q");
    const RunResult to_stdout = run_corvane(quiet);
    Strings to_file = args;
    to_file.insert(to_file.end(), {"-o", dir.file("out")});
    const RunResult progress = run_corvane(to_file);
    ASSERT_EQ(progress.exit_code, 0) << progress.err;
    const RunResult progress_stdout = run_corvane(args);
    EXPECT_EQ(read_file(dir.file("out")), progress_stdout.out) << c.format;
    EXPECT_FALSE(to_stdout.out.empty()) << c.format;
  }
}

TEST(Records, ReservedDomainsAreTheOnlyDomains) {
  const RunResult r = run_corvane({"-c", "5000", "-q", "--reserved-domains"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::set<std::string> reserved = {
      "example.com",      "example.net",      "example.org",       "mail.example.com",
      "mail.example.net", "mail.example.org", "users.example.com", "staff.example.org",
      "corp.example",     "mail.example"};
  std::set<std::string> seen;
  for (const std::string& line : lines_of(r.out)) {
    const std::string domain = line.substr(line.find('@') + 1);
    EXPECT_TRUE(reserved.count(domain)) << line;
    seen.insert(domain);
  }
  EXPECT_EQ(seen.size(), reserved.size());
  const RunResult conflict = run_corvane({"--reserved-domains", "-d", data("domains.txt")});
  EXPECT_EQ(conflict.exit_code, 2);
  EXPECT_TRUE(conflict.out.empty());
}

}  // namespace
}  // namespace corvane::testing
