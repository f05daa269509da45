#pragma once
// The plain options record of a run, whichever face it came from: the command line fills it
// from its text, the library from corvane::Options. `check_options` (option_check.hpp) is the
// one place that decides whether a record can make a run.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "generator/base/accent_key.hpp"
#include "generator/names/letter_name_model.hpp"
#include "output/format.hpp"
#include "output/parquet/codec.hpp"

namespace corvane {

// Shard `index` of `count` (0 <= index < count).
struct ShardSpec {
  std::uint64_t index = 0;
  std::uint64_t count = 1;
};

struct RunOptions {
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
  std::vector<std::string> exclude;     // files of addresses never to make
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
  std::optional<parquet::Codec> compression;      // for --format parquet; none: snappy
  bool reserved_domains = false;  // the domains reserved for testing instead of the built-in ones
  std::optional<std::string> postgres;  // a libpq connection string: load the table instead
  // Pseudonyms instead of new addresses: one fake record for each line of this file ("-":
  // standard input), or of the values a face hands over (then only named here), keyed by the
  // key file's bytes or by a key the face hands over (see pseudonym_run.hpp).
  std::optional<std::string> pseudonymize;
  std::optional<std::string> key_file;
  bool key_given = false;
  bool with_original = false;  // records begin with the input they were made for
  bool count_given = false;    // whether the count was asked for (it does not go with the above)
};

}  // namespace corvane
