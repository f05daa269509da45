#pragma once
// The command line: the option table, strict value parsing, help, version and usage errors.
// `parse_arguments` is pure (no printing, no exit) so that it can be tested directly; the run
// prints what the outcome asks for and returns its exit status to the entry point.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "generator/base/accent_key.hpp"
#include "generator/names/letter_name_model.hpp"
#include "output/format.hpp"

namespace corvane {

inline constexpr int EXIT_USAGE = 2;

// Shard `index` of `count` (0 <= index < count).
struct ShardSpec {
  std::uint64_t index = 0;
  std::uint64_t count = 1;
};

struct Args {
  std::uint64_t count = 1000;
  std::optional<std::string> output;
  std::optional<std::string> names;
  std::optional<std::string> domains;
  std::uint64_t min_length = 5;
  std::uint64_t max_length = 30;
  std::uint64_t capacity = 1000000;
  double fpr = 0.01;
  bool fast = false;
  std::optional<std::uint8_t> wordlist_percent;
  std::optional<std::uint8_t> cache_percent;
  std::optional<std::uint8_t> markov_percent;
  std::optional<std::uint64_t> seed;
  std::optional<std::uint64_t> threads;
  std::vector<std::string> exclude;
  std::optional<std::uint64_t> memory;  // bytes
  std::optional<ShardSpec> shard;
  bool stats = false;
  bool quiet = false;
  bool ascii = false;  // plain ASCII addresses: names transliterated, domains as A-labels
  NameModel name_model = NameModel::Words;
  DistinctRule distinct = DistinctRule::Case;     // what makes two addresses the same
  std::string format = "text";                    // a name of format_rows()
  std::string table = "people";                   // for --format sql
  SqlDialect sql_dialect = SqlDialect::Standard;  // for --format sql
  parquet::Codec compression = parquet::Codec::Snappy;  // for --format parquet
  bool reserved_domains = false;  // the domains reserved for testing instead of the built-in ones
  std::optional<std::string> postgres;  // a libpq connection string: load the table instead
};

struct ParseOutcome {
  enum class Kind { Run, Help, Version, UsageError };
  Kind kind = Kind::Run;
  Args args;         // meaningful for Run
  std::string text;  // help screen or version line (standard output), or the usage error
                     // message (standard error), each ending with a line feed

  int exit_code() const;  // 0 for Run, Help and Version; 2 for a usage error
};

// `argv` holds the arguments after the program's own path.
ParseOutcome parse_arguments(const std::vector<std::string>& argv);

}  // namespace corvane
