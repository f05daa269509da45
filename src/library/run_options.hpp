#pragma once
// The plain options record of a run, whichever face it came from: the library's own
// corvane::Options (every option that shapes what is made, by the names the faces use), and
// what the command line adds around it (the count, where the records go, what it shows).
// `check_options` (option_check.hpp) is the one place that decides whether a record can make a
// run, and reads the choices given as text ("letters") into `resolved`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/corvane.hpp"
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

// The choices of Options read from their text by check_options.
struct ResolvedChoices {
  NameModel name_model = NameModel::Words;
  DistinctRule distinct = DistinctRule::Case;
  SqlDialect sql_dialect = SqlDialect::Standard;
  std::optional<parquet::Codec> compression;  // none: snappy
};

struct RunOptions : Options {
  std::uint64_t count = 1000;
  std::optional<std::string> output;
  std::optional<std::string> postgres;     // a libpq connection string: load the table instead
  std::vector<std::string> exclude_files;  // files of addresses never to make
  bool stats = false;
  bool quiet = false;
  bool count_given = false;  // -c was given (it does not go with --pseudonymize)
  // Pseudonyms instead of new addresses: one fake record for each line of this file ("-":
  // standard input), or of the values a face hands over (then only named here), keyed by the
  // key file's bytes or by a key the face hands over (see pseudonym_run.hpp).
  std::optional<std::string> pseudonymize;
  std::optional<std::string> key_file;
  bool key_given = false;
  bool with_original = false;  // records begin with the input they were made for
  // --shard was given (0/1 too, which is a shard to the memory budget's choice).
  bool shard_given = false;
  ResolvedChoices resolved;

  // The shard asked for; none for a whole run.
  std::optional<ShardSpec> shard() const {
    if (!shard_given && shard_count == 1 && shard_index == 0) return std::nullopt;
    return ShardSpec{shard_index, shard_count};
  }
};

}  // namespace corvane
