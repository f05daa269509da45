/*
 * Hands argument lists straight to parse_arguments and checks the outcome it returns: its kind,
 * exit code, text and filled Args, without starting a process. Accepted lines are compared with
 * expected fields, while refused ones are compared by their message, either framed by
 * expect_invalid_value or in full. The kind is asserted before the fields where a failed parse
 * would make them meaningless. Further down, a table of help rows and the real list of reserved
 * domains keep the help text in step with the program.
 */
#include "main/cli.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "generator/names/built_in_lists.hpp"

namespace corvane {
namespace {

using Argv = std::vector<std::string>;
using Kind = ParseOutcome::Kind;

// Usage errors end with this text, the blank line before it included, so the tests can add it to a
// message and compare the whole output.
const std::string HINT = "\n\nFor more information, try '--help'.\n";

// Percentages widened so that failures print numbers, not bytes.
std::optional<int> widen(std::optional<std::uint8_t> p) {
  // An absent percentage stays absent and does not become 0, because leaving the option out and
  // giving 0 are different requests.
  return p ? std::optional<int>(*p) : std::nullopt;
}

// Gathers fields into one tuple so that a single comparison also catches an option that changes a
// field it should leave alone. A field missing from the tuple is not compared; memory, shard and
// the output formats have tests of their own.
auto fields(const Args& a) {
  return std::make_tuple(a.count, a.output, a.names_file, a.domains_file, a.min_length, a.max_length,
                         a.capacity, a.fpr, a.fast, widen(a.wordlist_percent),
                         widen(a.cache_percent), widen(a.markov_percent), a.seed, a.threads,
                         a.exclude_files, a.stats, a.quiet, a.ascii);
}

// The brackets keep empty arguments and spaces visible in a failure: {"-c", ""} prints as [-c][].
std::string joined(const Argv& argv) {
  std::string text;
  for (const auto& arg : argv) text += "[" + arg + "]";
  return text;
}

TEST(Cli, NoArgumentsGiveTheDefaults) {
  const ParseOutcome outcome = parse_arguments({});
  ASSERT_EQ(outcome.kind, Kind::Run) << outcome.text;
  EXPECT_EQ(outcome.exit_code(), 0);
  const Args& a = outcome.args;
  EXPECT_EQ(a.count, 1000u);
  EXPECT_EQ(a.output, std::nullopt);
  EXPECT_EQ(a.names_file, std::nullopt);
  EXPECT_EQ(a.domains_file, std::nullopt);
  EXPECT_EQ(a.min_length, 5u);
  EXPECT_EQ(a.max_length, 30u);
  EXPECT_EQ(a.capacity, 1000000u);
  EXPECT_EQ(a.fpr, 0.01);
  EXPECT_FALSE(a.fast);
  // The three percentages have no default number here. They stay unset, so that later code can
  // tell "not given" from a given 0.
  EXPECT_EQ(a.wordlist_percent, std::nullopt);
  EXPECT_EQ(a.cache_percent, std::nullopt);
  EXPECT_EQ(a.markov_percent, std::nullopt);
  EXPECT_FALSE(a.stats);
  EXPECT_FALSE(a.quiet);
  EXPECT_FALSE(a.ascii);
}

TEST(Cli, EachOptionSetsItsField) {
  struct Case {
    Argv argv;
    // The function changes a default Args in just the fields the arguments should set. Comparing
    // the result with the parsed one therefore checks the untouched fields too.
    std::function<void(Args&)> expect;  // applied to the defaults
  };
  const Case cases[] = {
      {{"-c", "5"}, [](Args& a) { a.count = 5; }},
      {{"--count", "5"}, [](Args& a) { a.count = 5; }},
      {{"--count=5"}, [](Args& a) { a.count = 5; }},
      {{"-c5"}, [](Args& a) { a.count = 5; }},
      {{"-c", "0"}, [](Args& a) { a.count = 0; }},
      {{"-o", "out.txt"}, [](Args& a) { a.output = "out.txt"; }},
      {{"--output=missing/dir/out.txt"}, [](Args& a) { a.output = "missing/dir/out.txt"; }},
      {{"-n", "names.txt"}, [](Args& a) { a.names_file = "names.txt"; }},
      {{"--names", "names.txt"}, [](Args& a) { a.names_file = "names.txt"; }},
      {{"-ddomains.txt"}, [](Args& a) { a.domains_file = "domains.txt"; }},
      {{"--domains=domains.txt"}, [](Args& a) { a.domains_file = "domains.txt"; }},
      // No cross-field check: the generator copes with a minimum above the maximum.
      {{"--min-length", "40", "--max-length=10"},
       [](Args& a) {
         a.min_length = 40;
         a.max_length = 10;
       }},
      {{"--capacity", "10"}, [](Args& a) { a.capacity = 10; }},
      {{"--fpr=0.25"}, [](Args& a) { a.fpr = 0.25; }},
      {{"--fast"}, [](Args& a) { a.fast = true; }},
      {{"--wordlist-percent", "80"}, [](Args& a) { a.wordlist_percent = 80; }},
      {{"--cache-percent=0"}, [](Args& a) { a.cache_percent = 0; }},
      {{"--markov-percent", "255"}, [](Args& a) { a.markov_percent = 255; }},
      {{"--seed", "0"}, [](Args& a) { a.seed = 0; }},
      {{"--seed=18446744073709551615"}, [](Args& a) { a.seed = UINT64_MAX; }},
      {{"--threads", "7"}, [](Args& a) { a.threads = 7; }},
      {{"--exclude", "a.txt"}, [](Args& a) { a.exclude_files = {"a.txt"}; }},
      // The one option that may repeat: every file, in the order given.
      {{"--exclude", "b.txt", "-c", "3", "--exclude=a.txt"},
       [](Args& a) {
         a.exclude_files = {"b.txt", "a.txt"};
         a.count = 3;
       }},
      {{"--stats"}, [](Args& a) { a.stats = true; }},
      {{"-q"}, [](Args& a) { a.quiet = true; }},
      {{"--quiet"}, [](Args& a) { a.quiet = true; }},
      {{"--ascii"}, [](Args& a) { a.ascii = true; }},
      {{"-qc5"},
       [](Args& a) {
         // Short options may share one word. The switch takes nothing, and what follows the first
         // option that takes a value is that value, here 5.
         a.quiet = true;
         a.count = 5;
       }},
      {{"--stats", "-n", "n.txt", "--fast", "-c", "7", "--markov-percent", "1"},
       [](Args& a) {
         a.stats = true;
         a.names_file = "n.txt";
         a.fast = true;
         a.count = 7;
         a.markov_percent = 1;
       }},
      // A value that looks like an option, but is none of this program's, is the value; the
      // attached form takes any value.
      {{"-o", "--fastest"}, [](Args& a) { a.output = "--fastest"; }},
      {{"-o", "-"}, [](Args& a) { a.output = "-"; }},
      {{"--output=--stats"}, [](Args& a) { a.output = "--stats"; }},
      {{"-qo--quiet"},
       [](Args& a) {
         // All that follows the o is the file name, so the second "quiet" is neither read as a
         // switch nor refused as a repeat of -q.
         a.quiet = true;
         a.output = "--quiet";
       }},
  };
  for (const auto& c : cases) {
    const ParseOutcome outcome = parse_arguments(c.argv);
    // A failed parse ends the test here, as its fields would say nothing about the option.
    ASSERT_EQ(outcome.kind, Kind::Run) << joined(c.argv) << "\n" << outcome.text;
    Args expected;
    c.expect(expected);
    EXPECT_EQ(fields(outcome.args), fields(expected)) << joined(c.argv);
  }
}

// A rejected value names the option, the value and a reason, then the hint.
void expect_invalid_value(const Argv& argv, const std::string& option, const std::string& value) {
  const ParseOutcome outcome = parse_arguments(argv);
  // A failed ASSERT leaves only this helper, not the test that called it, so the remaining values
  // of a loop are still tried.
  ASSERT_EQ(outcome.kind, Kind::UsageError) << joined(argv);
  EXPECT_EQ(outcome.exit_code(), EXIT_USAGE);
  const std::string prefix = "error: invalid value '" + value + "' for '" + option + "': ";
  // Searching backwards from position 0 can match only at the very start, so this is a test for a
  // prefix: 0 when the text begins with it, npos otherwise.
  EXPECT_EQ(outcome.text.rfind(prefix, 0), 0u) << outcome.text;
  // The prefix and the hint alone would make a message without a reason. Requiring more than their
  // joined length proves that something stands between them, without fixing its wording.
  EXPECT_GT(outcome.text.size(), prefix.size() + HINT.size()) << "no reason: " << outcome.text;
  EXPECT_TRUE(outcome.text.ends_with(HINT)) << outcome.text;
}

TEST(Cli, UnsignedValuesAreStrictDecimal) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> value;  // nullopt: rejected
  };
  // One plus sign and leading zeros are accepted, and "010" is ten, not the octal eight. 2^64 - 1
  // is the last value that fits; the number after it must be refused, not wrapped to 0. A plain
  // zero is not in this table because --capacity, which shares it, refuses zero.
  const Case cases[] = {
      {"7", 7},
      {"+7", 7},
      {"010", 10},
      {"18446744073709551615", 18446744073709551615u},
      {"-7", std::nullopt},
      {"7.0", std::nullopt},
      {"1_000", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++7", std::nullopt},
      {"+-7", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"18446744073709551616", std::nullopt},
  };
  // Each option is paired with the member it fills, so the same texts run against four options.
  // The name is written with its value name, as error messages show it.
  const std::pair<std::string, std::uint64_t Args::*> options[] = {
      {"--count <COUNT>", &Args::count},
      {"--min-length <MIN_LENGTH>", &Args::min_length},
      {"--max-length <MAX_LENGTH>", &Args::max_length},
      {"--capacity <CAPACITY>", &Args::capacity},
  };
  for (const auto& [option, field] : options) {
    // Cuts the name at the space to get what a user types: "--count <COUNT>" becomes "--count".
    const std::string flag = option.substr(0, option.find(' '));
    for (const auto& c : cases) {
      const Argv argv = {flag, c.text};
      if (c.value) {
        const ParseOutcome outcome = parse_arguments(argv);
        ASSERT_EQ(outcome.kind, Kind::Run) << joined(argv) << "\n" << outcome.text;
        EXPECT_EQ(outcome.args.*field, *c.value) << joined(argv);
      } else {
        expect_invalid_value(argv, option, c.text);
      }
    }
  }
}

TEST(Cli, PercentagesAcceptZeroTo255) {
  struct Case {
    std::string text;
    std::optional<int> value;  // nullopt: rejected
  };
  // The range is that of the byte which holds the value, so 150 passes although it is above 100.
  // 256 must be refused, because cutting it to a byte would quietly give 0.
  const Case cases[] = {
      {"0", 0},
      {"100", 100},
      {"150", 150},
      {"255", 255},
      {"+7", 7},
      {"010", 10},
      {"256", std::nullopt},
      {"-1", std::nullopt},
      {"-0x1", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"1.0", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
  };
  const std::pair<std::string, std::optional<std::uint8_t> Args::*> options[] = {
      {"--wordlist-percent <WORDLIST_PERCENT>", &Args::wordlist_percent},
      {"--cache-percent <CACHE_PERCENT>", &Args::cache_percent},
      {"--markov-percent <MARKOV_PERCENT>", &Args::markov_percent},
  };
  for (const auto& [option, field] : options) {
    const std::string flag = option.substr(0, option.find(' '));
    for (const auto& c : cases) {
      const Argv argv = {flag, c.text};
      if (c.value) {
        const ParseOutcome outcome = parse_arguments(argv);
        ASSERT_EQ(outcome.kind, Kind::Run) << joined(argv) << "\n" << outcome.text;
        // Optionals are compared here, so a field left unset fails just as a wrong number does.
        EXPECT_EQ(widen(outcome.args.*field), c.value) << joined(argv);
      } else {
        expect_invalid_value(argv, option, c.text);
      }
    }
  }
}

TEST(Cli, RateIsADecimalFloat) {
  struct Case {
    std::string text;
    std::optional<double> value;  // nullopt: rejected
  };
  // The long row has more digits than a double can hold and must round to the same value as 0.1.
  // Hexadecimal floats, a comma as the decimal point, surrounding spaces and values too large for
  // a double are refused.
  const Case cases[] = {
      {"1e-4", 0.0001},
      {"0.0001", 0.0001},
      {".5", 0.5},
      {"5E-1", 0.5},
      {"+0.25", 0.25},
      {"0.1000000000000000055511151231257827", 0.1},
      {"abc", std::nullopt},
      {"0x1p-3", std::nullopt},
      {" 0.1", std::nullopt},
      {"0.1 ", std::nullopt},
      {"0,1", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"1e999", std::nullopt},
  };
  for (const auto& c : cases) {
    const Argv argv = {"--fpr", c.text};
    if (c.value) {
      const ParseOutcome outcome = parse_arguments(argv);
      ASSERT_EQ(outcome.kind, Kind::Run) << joined(argv) << "\n" << outcome.text;
      // Exact equality is right for these doubles: the parser and the literal should both arrive
      // at the double nearest to the decimal text.
      EXPECT_EQ(outcome.args.fpr, *c.value) << joined(argv);
    } else {
      expect_invalid_value(argv, "--fpr <FPR>", c.text);
    }
  }
}

TEST(Cli, SeedAndThreadsAreStrictDecimal) {
  // The same bad texts are tried on both options, as each reads a strict 64-bit decimal. The last
  // one is 2^64, one more than fits.
  for (const char* bad : {"-1", "0x10", "1e3", "", "18446744073709551616"}) {
    expect_invalid_value({"--seed", bad}, "--seed <SEED>", bad);
    expect_invalid_value({"--threads", bad}, "--threads <THREADS>", bad);
  }
  // Zero is refused for the number of threads only; as a seed it is an ordinary value, accepted in
  // the option table above.
  expect_invalid_value({"--threads", "0"}, "--threads <THREADS>", "0");
  // Each file names one path: a second word is a stray argument, not a second file.
  EXPECT_EQ(parse_arguments({"--exclude", "a.txt", "b.txt"}).kind, Kind::UsageError);
  // Unlike --exclude, which collects its values, a second seed is an error and does not replace
  // the first.
  EXPECT_EQ(parse_arguments({"--seed", "1", "--seed", "2"}).kind, Kind::UsageError);
}

TEST(Cli, MemoryTakesBinaryUnitsAndShardTakesKOfN) {
  struct Case {
    const char* text;
    std::uint64_t bytes;
  };
  // Units are powers of 1024, in either case and with or without a closing B. The largest row is
  // (2^24 - 1) * 2^40, which is 2^64 - 2^40 and still fits.
  const Case sizes[] = {{"7", 7},
                        {"+64K", 64 << 10},
                        {"500M", 500 << 20},
                        {"4G", 4ULL << 30},
                        {"4gb", 4ULL << 30},
                        {"2T", 2ULL << 40},
                        {"16777215T", 16777215ULL << 40}};
  for (const Case& c : sizes) {
    const ParseOutcome outcome = parse_arguments({"--memory", c.text});
    ASSERT_EQ(outcome.kind, Kind::Run) << c.text << outcome.text;
    EXPECT_EQ(outcome.args.memory, c.bytes) << c.text;
  }
  // 16777216T is exactly 2^64, so the multiplication by the unit has to be checked for overflow as
  // well as the digits. Fractions, signs, inner spaces and the GiB spelling are refused, and so is
  // a budget of zero.
  for (const char* bad : {"0", "0G", "-1G", "1.5G", "4 G", "4GiB", "16777216T", ""}) {
    expect_invalid_value({"--memory", bad}, "--memory <MEMORY>", bad);
  }
  // The index counts from 0 and must stay below the count: 3/8 is the fourth of eight shards, and
  // 8/8 in the list below is already out of range.
  const ParseOutcome shard = parse_arguments({"--shard", "3/8"});
  ASSERT_EQ(shard.kind, Kind::Run);
  ASSERT_TRUE(shard.args.shard());
  EXPECT_EQ(shard.args.shard()->index, 3u);
  EXPECT_EQ(shard.args.shard()->count, 8u);
  // Without the option there is no shard at all, which callers can tell apart from a shard 0 of 1.
  EXPECT_FALSE(parse_arguments({}).args.shard());
  for (const char* bad : {"8/8", "0/0", "1", "/4", "1/", "1/4/2", "a/4", "0x1/4"}) {
    expect_invalid_value({"--shard", bad}, "--shard <SHARD>", bad);
  }
}

TEST(Cli, FormatTableAndReservedDomains) {
  EXPECT_EQ(parse_arguments({}).args.format, "text");
  EXPECT_EQ(parse_arguments({}).args.table, "people");
  EXPECT_FALSE(parse_arguments({}).args.reserved_domains);
  // Format names are matched exactly and in lower case; "CSV" is among the refused ones below.
  for (const char* name : {"text", "csv", "jsonl", "sql", "parquet"}) {
    const ParseOutcome outcome = parse_arguments({"--format", name});
    ASSERT_EQ(outcome.kind, Kind::Run) << name << outcome.text;
    EXPECT_EQ(outcome.args.format, name);
  }
  for (const char* bad : {"CSV", "json", "", "tsv"}) {
    expect_invalid_value({"--format", bad}, "--format <FORMAT>", bad);
  }
  // The last name has 63 characters, the longest identifier PostgreSQL keeps whole; the refused
  // list has one of 64. A single full stop may separate a schema from the table. The format is
  // given as well because --table without a destination for it is an error of its own.
  for (const char* good : {"users", "_t1", "app.Users",
                           "A23456789012345678901234567890123456789012345678901234567890123"}) {
    const ParseOutcome outcome = parse_arguments({"--format", "sql", "--table", good});
    ASSERT_EQ(outcome.kind, Kind::Run) << good << outcome.text;
    EXPECT_EQ(outcome.args.table, good);
  }
  // A name is never SQL: anything but a plain identifier (or schema.identifier) is refused.
  for (const char* bad :
       {"", "1users", "people; drop table x", "a\"b", "a.b.c", ".a", "a.", "naïve", "t-1",
        "A234567890123456789012345678901234567890123456789012345678901234"}) {
    expect_invalid_value({"--format", "sql", "--table", bad}, "--table <TABLE>", bad);
  }
  // The connection text is kept as given, whether it is a list of settings or a URI, and the
  // comparison needs no server. The table name is accepted here without --format sql, since
  // --postgres also writes to a table.
  for (const char* conninfo : {"", "host=/tmp dbname=app", "postgresql://u:p@db/app"}) {
    const ParseOutcome outcome = parse_arguments({"--postgres", conninfo, "--table", "app.users"});
    ASSERT_EQ(outcome.kind, Kind::Run) << outcome.text;
    EXPECT_EQ(outcome.args.postgres, conninfo);
    EXPECT_EQ(outcome.args.table, "app.users");
  }
  // The dialect is read from the resolved part of the arguments, where the text has become an enum
  // value. It has a value even when the option is absent.
  EXPECT_EQ(parse_arguments({}).args.resolved.sql_dialect, SqlDialect::Standard);
  const std::pair<const char*, SqlDialect> dialects[] = {{"standard", SqlDialect::Standard},
                                                         {"mysql", SqlDialect::Mysql}};
  for (const auto& [name, dialect] : dialects) {
    const ParseOutcome outcome = parse_arguments({"--format", "sql", "--sql-dialect", name});
    ASSERT_EQ(outcome.kind, Kind::Run) << name << outcome.text;
    EXPECT_EQ(outcome.args.resolved.sql_dialect, dialect);
  }
  // Only the two exact names are known. "mariadb" is refused although the help offers the mysql
  // dialect for it, so such users have to write mysql.
  for (const char* bad : {"MySQL", "mariadb", "", "ansi"}) {
    expect_invalid_value({"--format", "sql", "--sql-dialect", bad}, "--sql-dialect <SQL_DIALECT>",
                         bad);
  }
  // The helper only requires that some reason is given. This comparison fixes the whole sentence,
  // including the list of accepted dialects, which must change if a dialect is added.
  EXPECT_EQ(parse_arguments({"--format", "sql", "--sql-dialect", "oracle"}).text,
            "error: invalid value 'oracle' for '--sql-dialect <SQL_DIALECT>': the SQL dialect "
            "must be standard or mysql" +
                HINT);
  // The codec may be left unset when the option is absent. Either an unset value or an explicit
  // Snappy passes, as both lead to Snappy.
  EXPECT_EQ(parse_arguments({"--format", "parquet"}).args.resolved.compression.value_or(parquet::Codec::Snappy),
            parquet::Codec::Snappy);
  const std::pair<const char*, parquet::Codec> codecs[] = {{"snappy", parquet::Codec::Snappy},
                                                           {"zstd", parquet::Codec::Zstd},
                                                           {"none", parquet::Codec::None}};
  for (const auto& [name, codec] : codecs) {
    const ParseOutcome outcome = parse_arguments({"--format", "parquet", "--compression", name});
    ASSERT_EQ(outcome.kind, Kind::Run) << name << outcome.text;
    EXPECT_EQ(outcome.args.resolved.compression, codec);
  }
  EXPECT_EQ(parse_arguments({"--format", "parquet", "--compression", "gzip"}).text,
            "error: invalid value 'gzip' for '--compression <COMPRESSION>': the compression "
            "must be snappy, zstd or none" +
                HINT);
  for (const char* bad : {"SNAPPY", "", "lz4"}) {
    expect_invalid_value({"--format", "parquet", "--compression", bad},
                         "--compression <COMPRESSION>", bad);
  }
  EXPECT_FALSE(parse_arguments({}).args.postgres);
  const ParseOutcome reserved = parse_arguments({"--reserved-domains"});
  ASSERT_EQ(reserved.kind, Kind::Run);
  EXPECT_TRUE(reserved.args.reserved_domains);
  // Some pairs exclude each other, and some options mean nothing without a certain format. What
  // counts is that the option was given, not its value: "--sql-dialect standard" is refused with
  // csv although standard is the default dialect. The --postgres rows show that a database load
  // does not stand in for --format sql or parquet here.
  const std::pair<Argv, std::string> conflicts[] = {
      {{"--reserved-domains", "-d", "d.txt"},
       "error: the argument '--reserved-domains' cannot be used with '--domains <DOMAINS>'"},
      {{"--table", "users"},
       "error: '--table <TABLE>' names the table of '--format sql' or '--postgres'"},
      {{"--format", "csv", "--table", "users"},
       "error: '--table <TABLE>' names the table of '--format sql' or '--postgres'"},
      {{"--sql-dialect", "mysql"},
       "error: '--sql-dialect <SQL_DIALECT>' is the dialect of '--format sql'"},
      {{"--format", "csv", "--sql-dialect", "standard"},
       "error: '--sql-dialect <SQL_DIALECT>' is the dialect of '--format sql'"},
      {{"--postgres", "dbname=x", "--sql-dialect", "mysql"},
       "error: '--sql-dialect <SQL_DIALECT>' is the dialect of '--format sql'"},
      {{"--compression", "zstd"},
       "error: '--compression <COMPRESSION>' is the compression of '--format parquet'"},
      {{"--format", "csv", "--compression", "none"},
       "error: '--compression <COMPRESSION>' is the compression of '--format parquet'"},
      {{"--postgres", "dbname=x", "--compression", "zstd"},
       "error: '--compression <COMPRESSION>' is the compression of '--format parquet'"},
      {{"--postgres", "dbname=x", "-o", "out.csv"},
       "error: the argument '--postgres <CONNINFO>' cannot be used with '--output <OUTPUT>'"},
      {{"--postgres", "dbname=x", "--format", "csv"},
       "error: the argument '--postgres <CONNINFO>' cannot be used with '--format <FORMAT>'"},
  };
  for (const auto& [argv, message] : conflicts) {
    const ParseOutcome outcome = parse_arguments(argv);
    ASSERT_EQ(outcome.kind, Kind::UsageError) << joined(argv);
    // The full text is compared, so a line with one conflict must report that conflict and nothing
    // more.
    EXPECT_EQ(outcome.text, message + HINT);
  }
}

TEST(Cli, EmptyPathsAreRejected) {
  for (const char* option :
       {"--output <OUTPUT>", "--names <NAMES>", "--domains <DOMAINS>", "--exclude <EXCLUDE>"}) {
    // This constructor takes the first characters of the text up to the space: 8 of "--output
    // <OUTPUT>", which leaves "--output".
    const std::string flag(option, std::string_view(option).find(' '));
    expect_invalid_value({flag, ""}, option, "");
  }
  // The error gives the long name even when the user typed the short one.
  expect_invalid_value({"-o", ""}, "--output <OUTPUT>", "");
}

// A filter that cannot be sized is the user's mistake, reported before the run starts.
TEST(Cli, UnusableFilterSettingsAreUsageErrors) {
  EXPECT_EQ(parse_arguments({"--capacity", "0"}).text,
            "error: invalid value '0' for '--capacity <CAPACITY>': the Bloom filter needs a "
            "capacity of at least 1" +
                HINT);
  // These rates fail in different ways and must all reach the same range message. nan is false in
  // every ordering comparison, 1e-400 is too small for a double and 1e400 too large. "-0.1" begins
  // with a dash but is none of the program's options, so it is still read as the value.
  for (const char* rate : {"0", "1", "1.5", "-0.1", "nan", "inf", "-inf", "1e-400", "1e400"}) {
    EXPECT_EQ(parse_arguments({"--fpr", rate}).text,
              "error: invalid value '" + std::string(rate) +
                  "' for '--fpr <FPR>': the false positive rate must lie strictly between 0 and "
                  "1" +
                  HINT);
  }
  // The smallest capacity and a rate just below 1 are usable, which shows that the checks above
  // refuse no more than they have to.
  EXPECT_EQ(parse_arguments({"--capacity=1", "--fpr=0.999"}).kind, Kind::Run);
}

TEST(Cli, MalformedCommandLinesAreUsageErrors) {
  struct Case {
    Argv argv;
    // A missing value or a repeat is reported under the long name, whichever spelling was used:
    // "-c" alone has to mention --count.
    std::string named;  // what the message must mention
  };
  // After "--" even a known switch is a plain argument, and the program takes none, so "--fast" is
  // refused there. A switch followed by an equals sign is refused whatever comes after it, so
  // "--fast=true" does not work as a way to turn it on.
  const Case cases[] = {
      // unrecognised options and arguments that are not options
      {{"-s"}, "-s"},
      {{"-f"}, "-f"},
      {{"-m"}, "-m"},
      {{"--bogus"}, "--bogus"},
      {{"--Count", "5"}, "--Count"},
      {{"extra"}, "extra"},
      {{"-c", "5", "6"}, "6"},
      {{"--", "--fast"}, "--fast"},
      // a value missing
      {{"--count"}, "--count"},
      {{"-c"}, "--count"},
      {{"--output"}, "--output"},
      {{"--output="}, "--output"},
      {{"--fpr"}, "--fpr"},
      {{"--cache-percent"}, "--cache-percent"},
      // a value given to a switch
      {{"--fast=yes"}, "--fast"},
      {{"--fast=true"}, "--fast"},
      {{"--fast="}, "--fast"},
      {{"--quiet=false"}, "--quiet"},
      {{"--stats=1"}, "--stats"},
      {{"--ascii=yes"}, "--ascii"},
      {{"--help=1"}, "--help"},
      {{"-c", "5", "--version=yes"}, "--version"},
      // the same option twice, in any spelling
      {{"-c", "1", "--count", "2"}, "--count"},
      {{"--count=1", "--count=1"}, "--count"},
      {{"-q", "--quiet"}, "--quiet"},
      {{"--fast", "--fast"}, "--fast"},
      {{"--stats", "--stats"}, "--stats"},
      {{"--ascii", "--ascii"}, "--ascii"},
      {{"-o", "a", "--output=b"}, "--output"},
      {{"--fpr", "0.1", "--fpr", "0.2"}, "--fpr"},
      {{"--markov-percent", "1", "--markov-percent", "1"}, "--markov-percent"},
      // one of this program's own options where a value belongs
      {{"-c", "3", "--output", "--stats"}, "--output"},
      {{"-n", "--quiet"}, "--names"},
      {{"-c", "-q"}, "--count"},
      {{"-qo", "--stats=1"}, "--output"},
      {{"--domains", "-V"}, "--domains"},
  };
  for (const auto& c : cases) {
    const ParseOutcome outcome = parse_arguments(c.argv);
    ASSERT_EQ(outcome.kind, Kind::UsageError) << joined(c.argv);
    EXPECT_EQ(outcome.exit_code(), EXIT_USAGE) << joined(c.argv);
    // These checks are loose on purpose of breadth: the start, the option named and the hint. The
    // exact wording is fixed for fewer cases in the next test.
    EXPECT_TRUE(outcome.text.starts_with("error: ")) << outcome.text;
    EXPECT_NE(outcome.text.find(c.named), std::string::npos) << outcome.text;
    EXPECT_TRUE(outcome.text.ends_with(HINT)) << outcome.text;
  }
}

TEST(Cli, UsageErrorTexts) {
  struct Case {
    Argv argv;
    std::string message;  // between "error: " and the hint
  };
  // An unknown option takes no value, so the 10 after "--cout" is listed as a stray argument too.
  // The tip for a lone number needs exactly one stray argument, a whole number and no count given:
  // "1 2", "1.5" and "-qc5 6" each miss one of these. A plain-decimal tip needs a whole value that
  // fits 64 bits, so +2.5E3 gives 2500 while 1e-3 and 1e20 give no tip.
  const Case cases[] = {
      {{"a", "b"}, "The following arguments were not expected: a b"},
      {{"-c", "5", "x", "-q", "y", "z"}, "The following arguments were not expected: x y z"},
      {{"--", "--fast", "-q"}, "The following arguments were not expected: --fast -q"},
      {{"--cout", "10"},
       "The following arguments were not expected: --cout 10\n\n"
       "  tip: a similar option exists: '--count'"},
      {{"--stat"},
       "The following argument was not expected: --stat\n\n"
       "  tip: a similar option exists: '--stats'"},
      {{"--max-lenght=5"},
       "The following argument was not expected: --max-lenght=5\n\n"
       "  tip: a similar option exists: '--max-length'"},
      {{"--bogus"}, "The following argument was not expected: --bogus"},
      {{"-c", "3", "--output", "--stats"},
       "--output: 1 required OUTPUT missing: '--stats' is an option, not a value (give such a "
       "value as --output=--stats)"},
      {{"-n", "--quiet"},
       "--names: 1 required NAMES missing: '--quiet' is an option, not a value (give such a "
       "value as --names=--quiet)"},
      {{"-c", "-q"},
       "--count: 1 required COUNT missing: '-q' is an option, not a value (give such a value as "
       "--count=-q)"},
      // A lone number is taken for a count without its option, unless a count is given.
      {{"1000"},
       "The following argument was not expected: 1000\n\n"
       "  tip: to generate 1000 emails, use '-c 1000'"},
      {{"-q", "1e6"},
       "The following argument was not expected: 1e6\n\n"
       "  tip: to generate 1000000 emails, use '-c 1000000'"},
      {{"-qc5", "6"}, "The following argument was not expected: 6"},
      {{"--count=5", "6"}, "The following argument was not expected: 6"},
      {{"1", "2"}, "The following arguments were not expected: 1 2"},
      {{"1.5"}, "The following argument was not expected: 1.5"},
      {{"-o", "1000", "x"}, "The following argument was not expected: x"},
      // A whole number in another notation is shown in plain decimal.
      {{"-c", "1e6"},
       "invalid value '1e6' for '--count <COUNT>': not an unsigned decimal integer\n\n"
       "  tip: 1e6 in plain decimal is '1000000'"},
      {{"--capacity", "1_000_000"},
       "invalid value '1_000_000' for '--capacity <CAPACITY>': not an unsigned decimal "
       "integer\n\n  tip: 1_000_000 in plain decimal is '1000000'"},
      {{"--seed=+2.5E3"},
       "invalid value '+2.5E3' for '--seed <SEED>': not an unsigned decimal integer\n\n"
       "  tip: +2.5E3 in plain decimal is '2500'"},
      {{"-c", "7.0"},
       "invalid value '7.0' for '--count <COUNT>': not an unsigned decimal integer\n\n"
       "  tip: 7.0 in plain decimal is '7'"},
      {{"-c", "1e-3"},
       "invalid value '1e-3' for '--count <COUNT>': not an unsigned decimal integer"},
      {{"-c", "1,00"},
       "invalid value '1,00' for '--count <COUNT>': not an unsigned decimal integer"},
      {{"-c", "1e20"},
       "invalid value '1e20' for '--count <COUNT>': not an unsigned decimal integer"},
  };
  for (const auto& c : cases) {
    const ParseOutcome outcome = parse_arguments(c.argv);
    EXPECT_EQ(outcome.kind, Kind::UsageError) << joined(c.argv);
    // Comparing the full text also proves that a tip is absent where none is expected.
    EXPECT_EQ(outcome.text, "error: " + c.message + HINT) << joined(c.argv);
  }
}

// Before CLI11 runs, the arguments are walked the way it will read them: which argument is an
// option's value, where "--" ends the options, which mistake is reported first, and which near
// option a misspelling is pointed to.
TEST(Cli, ArgumentsAreJudgedByTheirPlace) {
  struct Case {
    Argv argv;
    Kind kind;
    std::string message;  // for a usage error: between "error: " and the hint
  };
  // Help wins over stray arguments, as in "extra -qh", but not over a missing value, even when
  // --help comes first. A value given to a switch is reported before a stray argument that
  // precedes it. An option that takes a value also takes a following "--", which then does not end
  // the options.
  const Case cases[] = {
      {{"--", "--fast=1"}, Kind::UsageError, "The following argument was not expected: --fast=1"},
      {{"--", "--help"}, Kind::UsageError, "The following argument was not expected: --help"},
      {{"-c5", "--", "-q"}, Kind::UsageError, "The following argument was not expected: -q"},
      {{"extra", "--fast=1"},
       Kind::UsageError,
       "unexpected value '1' for '--fast' found; no more were expected"},
      {{"-o", "--fast=x"},
       Kind::UsageError,
       "--output: 1 required OUTPUT missing: '--fast=x' is an option, not a value (give such a "
       "value as --output=--fast=x)"},
      {{"--help", "-c", "-q"},
       Kind::UsageError,
       "--count: 1 required COUNT missing: '-q' is an option, not a value (give such a value as "
       "--count=-q)"},
      // A value option wins a tie with a switch ("--faed" is two edits from both --seed and
      // --fast), and the first misspelling with a near option gives the hint.
      {{"--faed"},
       Kind::UsageError,
       "The following argument was not expected: --faed\n\n"
       "  tip: a similar option exists: '--seed'"},
      {{"--zzzzzz", "--stat"},
       Kind::UsageError,
       "The following arguments were not expected: --zzzzzz --stat\n\n"
       "  tip: a similar option exists: '--stats'"},
      {{"extra", "-qh"}, Kind::Help, ""},
      {{"-h5"}, Kind::Help, ""},
      {{"-o", "--"}, Kind::Run, ""},
  };
  for (const auto& c : cases) {
    const ParseOutcome outcome = parse_arguments(c.argv);
    ASSERT_EQ(outcome.kind, c.kind) << joined(c.argv) << "\n" << outcome.text;
    // Only usage errors carry a message to compare; for the other kinds the row fixes the kind
    // alone.
    if (c.kind == Kind::UsageError) {
      EXPECT_EQ(outcome.text, "error: " + c.message + HINT) << joined(c.argv);
    }
  }
  // The kind alone would not show where the "--" went; this confirms that it became the file name.
  EXPECT_EQ(parse_arguments({"-o", "--"}).args.output, "--");
}

TEST(Cli, NameModelAndDistinctTakeOneOfTwoNamesAndANearMissGetsAHint) {
  struct Case {
    Argv argv;
    NameModel model;
    DistinctRule distinct;
  };
  // The first row gives neither option and so fixes both defaults. The last one mixes attached and
  // separate values among other options, to show that neither form depends on its place.
  const Case runs[] = {
      {{}, NameModel::Words, DistinctRule::Case},
      {{"--name-model", "words", "--distinct", "case"}, NameModel::Words, DistinctRule::Case},
      {{"--name-model=letters"}, NameModel::Letters, DistinctRule::Case},
      {{"-q", "--name-model", "letters", "-c", "5", "--distinct=accents"},
       NameModel::Letters,
       DistinctRule::Accents},
  };
  for (const auto& c : runs) {
    const ParseOutcome outcome = parse_arguments(c.argv);
    ASSERT_EQ(outcome.kind, Kind::Run) << joined(c.argv) << "\n" << outcome.text;
    EXPECT_EQ(outcome.args.resolved.name_model, c.model) << joined(c.argv);
    EXPECT_EQ(outcome.args.resolved.distinct, c.distinct) << joined(c.argv);
  }
  struct Bad {
    std::string option;
    std::string value;
    std::string tip;  // empty: none
  };
  // A tip is given for a value that differs only in case or by a letter, such as "Letters" or
  // "letter". "chars" and "marks" are too far from the accepted names, so they get the list of
  // accepted values and no tip.
  const Bad bad[] = {
      {"--name-model", "letter", "letters"}, {"--name-model", "Letters", "letters"},
      {"--name-model", "WORDS", "words"},    {"--name-model", "word", "words"},
      {"--name-model", "chars", ""},         {"--name-model", "", ""},
      {"--distinct", "accent", "accents"},   {"--distinct", "CASE", "case"},
      {"--distinct", "marks", ""},
  };
  for (const auto& c : bad) {
    const ParseOutcome outcome = parse_arguments({c.option, c.value});
    ASSERT_EQ(outcome.kind, Kind::UsageError) << c.value;
    EXPECT_EQ(outcome.exit_code(), EXIT_USAGE);
    // The two options differ only in their value name and the accepted words, so the expected
    // message is put together from shared parts.
    const bool model = c.option == "--name-model";
    std::string message = "error: invalid value '" + c.value + "' for '" + c.option +
                          (model ? " <NAME_MODEL>': expected 'words' or 'letters'"
                                 : " <DISTINCT>': expected 'case' or 'accents'");
    // The tip stands between the reason and the closing hint, so it has to be added before HINT.
    if (!c.tip.empty()) message += "\n\n  tip: a similar value exists: '" + c.tip + "'";
    EXPECT_EQ(outcome.text, message + HINT) << c.value;
  }
}

// One option as the help should print it. The parts are kept separate because the test looks for
// each of them in turn and leaves the spacing between columns open.
struct HelpRow {
  std::string short_form;  // empty: none
  std::string long_form;
  std::string value_name;  // empty: a switch
  std::string help;
  std::string default_text;  // empty: none shown
};

// The order of the rows is part of the test: it must be the order of the help, with help and
// version last. A new option needs its row at the same place, and its text must match the
// program's word for word.
const HelpRow HELP_ROWS[] = {
    {"-c", "--count", "COUNT", "Number of emails to generate", "1000"},
    {"-o", "--output", "OUTPUT", "Output file path (stdout if not specified)", ""},
    {"-n", "--names", "NAMES", "Path to names wordlist file", ""},
    {"-d", "--domains", "DOMAINS", "Path to domains file", ""},
    {"", "--min-length", "MIN_LENGTH", "Minimum username length", "5"},
    {"", "--max-length", "MAX_LENGTH", "Maximum username length", "30"},
    {"", "--capacity", "CAPACITY", "Bloom filter capacity (estimated max emails)", "1000000"},
    {"", "--fpr", "FPR", "Bloom filter false positive rate", "0.01"},
    {"", "--fast", "", "Fast mode (100% wordlist, no Markov generation)", ""},
    {"", "--wordlist-percent", "WORDLIST_PERCENT",
     "Wordlist name percentage (0-100, default: auto) If not specified, calculated from "
     "remaining percentage",
     ""},
    {"", "--cache-percent", "CACHE_PERCENT",
     "Cached name percentage (0-100, default: auto) If not specified, calculated from remaining "
     "percentage",
     ""},
    {"", "--markov-percent", "MARKOV_PERCENT",
     "Markov generation percentage (0-100, default: 30) If not specified, uses 0 in fast mode, "
     "30 otherwise",
     ""},
    {"", "--memory", "MEMORY",
     "Memory budget for the addresses held at once, e.g. 4G or 500M (default: half of physical "
     "memory; 4G with --seed or --shard)",
     ""},
    {"", "--shard", "SHARD",
     "Write only shard K of N (K/N, 0 <= K < N); the N shards' outputs never share an address", ""},
    {"", "--name-model", "NAME_MODEL",
     "Model of the Markov names: words (the list's words) or letters (new names spelt like the "
     "list's)",
     "words"},
    {"", "--format", "FORMAT",
     "Output format: text (one address a line), or records of the address with the first and "
     "last name it was made from: csv, jsonl, sql or parquet",
     "text"},
    {"", "--compression", "COMPRESSION",
     "Compression of --format parquet: snappy (read everywhere), zstd (smaller) or none", "snappy"},
    {"", "--table", "TABLE", "Table name for --format sql and --postgres", "people"},
    {"", "--sql-dialect", "SQL_DIALECT",
     "SQL of --format sql: standard (PostgreSQL, SQLite) or mysql (MySQL, MariaDB)", "standard"},
    {"", "--postgres", "CONNINFO",
     "Load the records into a PostgreSQL table (--table) with COPY, in one transaction, instead "
     "of writing them (a libpq connection string or URI)",
     ""},
    {"", "--reserved-domains", "",
     "Use domains reserved for testing (example.com, example.net, example.org, names under them "
     "and under .example) instead of the built-in list of real mail providers",
     ""},
    {"", "--stats", "", "Show statistics after generation", ""},
    {"-q", "--quiet", "", "Quiet mode (no output except errors)", ""},
    {"", "--ascii", "", "Plain ASCII addresses (names transliterated, domains in xn-- form)", ""},
    {"-h", "--help", "", "Print help", ""},
    {"-V", "--version", "", "Print version", ""},
};

// Splits at line feeds and leaves out whatever follows the last one: "a\nb" gives only "a".
// Callers that need the last line must make sure that the text ends with a line feed.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The condition both finds the next line feed and stores its place, so the loop ends when none
  // is left. Two line feeds in a row give an empty line.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

TEST(Cli, HelpListsEveryOptionInOrder) {
  const ParseOutcome outcome = parse_arguments({"--help"});
  ASSERT_EQ(outcome.kind, Kind::Help);
  EXPECT_EQ(outcome.exit_code(), 0);
  // Without a closing line feed the splitter would lose the last line, and the version row would
  // seem to be missing.
  ASSERT_TRUE(outcome.text.ends_with("\n"));
  const std::vector<std::string> lines = lines_of(outcome.text);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "High-performance email generator using Markov chains and Bloom filters");
  EXPECT_EQ(lines[1], "Usage: corvane [OPTIONS]");

  // Each option has a line of its own, in table order, the last ones being help and version.
  std::size_t line = 2;
  // The search starts below the two heading lines and only moves forward. A row that is missing or
  // too early in the help runs the search to the end and fails the bounds check, which must come
  // before the line is read.
  for (const HelpRow& row : HELP_ROWS) {
    // The value name is part of the search text so that a mention in another option's help does
    // not match: "--format sql" occurs in the row of --table, "--format <FORMAT>" does not.
    std::string entry = row.long_form;
    if (!row.value_name.empty()) entry += " <" + row.value_name + ">";
    while (line < lines.size() && lines[line].find(entry) == std::string::npos) ++line;
    ASSERT_LT(line, lines.size()) << "missing or out of order: " << entry << "\n" << outcome.text;
    const std::string& text = lines[line];
    if (!row.short_form.empty()) {
      // If the short form is missing, find returns npos, the largest value, and the comparison
      // fails as it should.
      EXPECT_LT(text.find(row.short_form), text.find(row.long_form)) << text;
    }
    const std::size_t help_at = text.find(row.help);
    ASSERT_NE(help_at, std::string::npos) << text;
    EXPECT_GT(help_at, text.find(entry)) << text;
    const std::string after_help = text.substr(help_at + row.help.size());
    // The rest of the line must be empty or hold just the default, as in " [default: 5]" for
    // --min-length. This also catches a default shown for an option whose row has none.
    EXPECT_EQ(after_help, row.default_text.empty() ? "" : " [default: " + row.default_text + "]")
        << text;
  }
  // The search ends on the version row, which has to be the last line: nothing may follow it in
  // the help.
  EXPECT_EQ(line, lines.size() - 1) << outcome.text;

  EXPECT_EQ(parse_arguments({"-h"}).text, outcome.text);
}

// The help names what --reserved-domains gives: each domain it names is in the list, and each
// ".name" it names ends some domain of the list.
TEST(Cli, ReservedDomainsHelpNamesOnlyTheListsDomains) {
  // The list comes from the same function the generator's built-in lists provide, so the help is
  // held against real data and not against a copy in the test.
  const std::vector<std::string> reserved = reserved_domains();
  const std::string help = parse_arguments({"--help"}).text;
  const std::size_t line = help.find("--reserved-domains");
  ASSERT_NE(line, std::string::npos);
  // Takes the option's line up to its line feed, so that domains or file names mentioned for other
  // options are not collected.
  const std::string text = help.substr(line, help.find('\n', line) - line);
  std::vector<std::string> named;
  std::string word;
  // The added space ends the last word, which would otherwise be left in the buffer and never
  // looked at.
  for (const char c : text + " ") {
    if ((c >= 'a' && c <= 'z') || c == '.' || c == '-') {
      word += c;
      continue;
    }
    while (word.ends_with('.')) word.pop_back();
    // Only words with a full stop are kept, after those at the end are removed as punctuation. A
    // leading one stays, since it marks a suffix. The present help gives example.com, example.net,
    // example.org and .example.
    if (word.find('.') != std::string::npos && !word.starts_with("--")) named.push_back(word);
    word.clear();
  }
  // If the wording changed so that no domain was recognised, the loop below would have nothing to
  // check and the test would pass without meaning.
  EXPECT_GE(named.size(), 2u) << text;
  for (const std::string& name : named) {
    // A name with a leading full stop must end some domain of the list, and the full stop makes
    // the match begin at a label: ".example" would not match "myexample". Other names must be in
    // the list exactly as written.
    const bool in_list =
        name.starts_with('.')
            ? std::any_of(reserved.begin(), reserved.end(),
                          [&name](const std::string& domain) { return domain.ends_with(name); })
            : std::find(reserved.begin(), reserved.end(), name) != reserved.end();
    EXPECT_TRUE(in_list) << name << " is named by the help but not given: " << text;
  }
}

TEST(Cli, HelpAndVersionEndTheParse) {
  struct Case {
    Argv argv;
    Kind kind;
  };
  // A request for help or the version is honoured from any place on these lines, beside a stray
  // argument, after a misspelled option, or inside a group such as "-qV".
  const Case cases[] = {
      {{"-h"}, Kind::Help},
      {{"--help"}, Kind::Help},
      {{"-c", "5", "--help"}, Kind::Help},
      {{"-V"}, Kind::Version},
      {{"--version"}, Kind::Version},
      {{"--quiet", "-V"}, Kind::Version},
      {{"extra", "--help"}, Kind::Help},
      {{"--cout", "-qV"}, Kind::Version},
  };
  for (const auto& c : cases) {
    const ParseOutcome outcome = parse_arguments(c.argv);
    EXPECT_EQ(outcome.kind, c.kind) << joined(c.argv);
    // Both count as success, so a script that asks for the version does not see a failure.
    EXPECT_EQ(outcome.exit_code(), 0) << joined(c.argv);
    if (c.kind == Kind::Version) {
      // The number is written out here and must be changed together with the program's version.
      EXPECT_EQ(outcome.text, "corvane 0.3.0\n");
    }
  }
}

}  // namespace
}  // namespace corvane
