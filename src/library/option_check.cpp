/*
 * Decides whether a run's options can make a run, and words the refusal when they cannot.
 * check_options first has the text choices read into options.resolved, since later checks take the
 * name model and the compression from there. It then tests combinations of options and single
 * values, and returns at the first failure, so the order of the checks decides which of several
 * mistakes is reported. The parse functions return a reason, or nothing on success, and
 * invalid_value_message puts the option and its value around that reason.
 */
#include "library/option_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "generator/addresses/uniqueness_filter.hpp"
#include "generator/base/unicode_text.hpp"
#include "output/sql_format.hpp"
#include "output/table_name.hpp"

namespace corvane {

// Levenshtein distance with one row of the table kept: after round i, row[j] is the cost of
// turning the first i characters of `a` into the first j of `b`. It compares bytes, so a character
// of several bytes can count as several edits.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  // Reaching j characters from an empty prefix takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous round's value one column to the left, which the row itself has already
    // overwritten when it is needed.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // row[j] is still the previous round's value (a deletion), row[j - 1] is already this
      // round's (an insertion), and the diagonal is a match or a substitution.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

namespace {

// One of two names ("expected 'words' or 'letters'"); a near miss (another case, or within
// three edits) gets a hint.
template <class Value>
Reason parse_one_of(std::string_view text, const std::pair<std::string_view, Value> (&choices)[2],
                    Value& out) {
  // Only an exact match is taken, case included; on a refusal `out` keeps its old value.
  for (const auto& [name, value] : choices) {
    if (text == name) {
      out = value;
      return std::nullopt;
    }
  }
  // Lower case serves the hint alone: "Words" is refused, but at distance 0 it gets the tip
  // 'words'.
  const std::string lower = text::ascii_lower(text);
  std::string reason =
      "expected '" + std::string(choices[0].first) + "' or '" + std::string(choices[1].first) + "'";
  std::optional<std::string_view> best;
  // One above the largest distance that earns a hint. "xyz" is 5 edits from "words" and 7 from
  // "letters", so it gets none; on a tie the earlier choice stays.
  std::size_t best_distance = 4;
  for (const auto& choice : choices) {
    const std::size_t distance = edit_distance(lower, choice.first);
    if (distance < best_distance) {
      best_distance = distance;
      best = choice.first;
    }
  }
  // The blank line before the tip is the mark at which resolve_choices cuts the reason, so the two
  // must change together.
  if (best) reason += "\n\n  tip: a similar value exists: '" + std::string(*best) + "'";
  return reason;
}

}  // namespace

Reason parse_name_model(std::string_view text, NameModel& out) {
  // parse_one_of takes an array of exactly two pairs, so a third model would not compile without
  // widening it.
  static constexpr std::pair<std::string_view, NameModel> MODELS[] = {
      {"words", NameModel::Words}, {"letters", NameModel::Letters}};
  return parse_one_of(text, MODELS, out);
}

Reason parse_distinct(std::string_view text, DistinctRule& out) {
  static constexpr std::pair<std::string_view, DistinctRule> RULES[] = {
      {"case", DistinctRule::Case}, {"accents", DistinctRule::Accents}};
  return parse_one_of(text, RULES, out);
}

// The names of a table's rows as a sentence lists them: "text, csv, jsonl or sql".
template <class Rows>
std::string names_listed(const Rows& rows) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The last separator is " or " and the earlier ones are commas; a single row gets neither.
    if (i != 0) out += i + 1 == rows.size() ? " or " : ", ";
    out += rows[i].name;
  }
  return out;
}

Reason parse_format(std::string_view text, std::string& out) {
  if (find_format(text) == nullptr) return "the format must be " + names_listed(format_rows());
  // The name is kept as text, so users of the format look its row up again with find_format.
  out = text;
  return std::nullopt;
}

Reason parse_table(std::string_view text, std::string& out) {
  auto reason = check_table_name(text);
  if (!reason) out = text;
  return reason;
}

Reason parse_sql_dialect(std::string_view text, SqlDialect& out) {
  if (const auto dialect = find_sql_dialect(text)) {
    out = *dialect;
    return std::nullopt;
  }
  return "the SQL dialect must be " + names_listed(sql_dialect_rows());
}

Reason parse_compression(std::string_view text, parquet::Codec& out) {
  if (const auto codec = parquet::find_codec(text)) {
    out = *codec;
    return std::nullopt;
  }
  return "the compression must be " + names_listed(parquet::codec_rows());
}

std::string invalid_value_message(std::string_view display, std::string_view text,
                                  std::string_view reason) {
  return "invalid value '" + std::string(text) + "' for '" + std::string(display) +
         "': " + std::string(reason);
}

namespace {

// What --pseudonymize, --key-file and --with-original go with.
std::optional<IoError> check_pseudonym_options(const RunOptions& options) {
  auto cannot = [](std::string_view option, std::string_view other) {
    return IoError::invalid_argument(
        fmt::format("the argument '{}' cannot be used with '{}'", option, other));
  };
  // Options that only have meaning with --pseudonymize are refused without it instead of being
  // silently ignored.
  if (!options.pseudonymize) {
    if (options.key_file) {
      return IoError::invalid_argument(
          "'--key-file <PATH>' is the key of '--pseudonymize <FILE>'");
    }
    if (options.with_original) {
      return IoError::invalid_argument(
          "'--with-original' adds the inputs of '--pseudonymize <FILE>' to its records");
    }
    return std::nullopt;
  }
  constexpr std::string_view SELF = "--pseudonymize <FILE>";
  if (options.pseudonymize->empty()) {
    return IoError::invalid_argument(
        invalid_value_message(SELF, "", "a path must not be empty (- for standard input)"));
  }
  // Either key_file or key_given is enough, so key_file may still be unset after this test and the
  // next one has to ask again.
  if (!options.key_file && !options.key_given) {
    return IoError::invalid_argument(
        "'--pseudonymize <FILE>' needs its key: '--key-file <PATH>', a file of at least 16 "
        "bytes (there is no default key)");
  }
  if (options.key_file && options.key_file->empty()) {
    return IoError::invalid_argument(
        invalid_value_message("--key-file <PATH>", "", "a path must not be empty"));
  }
  // Each input gets one record: the count is the input's.
  if (options.count_given) return cannot("--count <COUNT>", SELF);
  // The key decides every fake, which leaves a seed nothing to decide.
  if (options.seed) return cannot("--seed <SEED>", SELF);
  if (options.shard()) return cannot("--shard <SHARD>", SELF);
  // Reads the resolved value, not the text, so resolve_choices must have run before.
  if (options.resolved.name_model == NameModel::Letters) {
    return cannot("--name-model letters", SELF);
  }
  if (options.with_original) {
    // The format's name is not checked until later in check_options, so this can be null; an
    // unknown format passes here and is refused there.
    const FormatRow* format = find_format(options.format);
    if (options.postgres) return cannot("--with-original", "--postgres <CONNINFO>");
    if (format != nullptr && format->uses_compression) {
      return cannot("--with-original", "--format parquet");
    }
    if (format != nullptr && !options.postgres && options.format == "text") {
      return IoError::invalid_argument(
          "'--with-original' adds a column to records: give --format csv, jsonl or sql");
    }
  }
  return std::nullopt;
}

// The choices of `options`, read into its resolved values as the command line reads them; a
// caller reads the reason without the command line's tip below it (the command line sees its
// tip when it reads the text itself).
std::optional<IoError> resolve_choices(RunOptions& options) {
  // Drops the tip from the blank line on. A reason without one is kept whole, because find then
  // returns npos and substr takes everything.
  auto refuse = [](std::string_view display, const std::string& text, const std::string& reason) {
    return IoError::invalid_argument(
        invalid_value_message(display, text, reason.substr(0, reason.find("\n\n"))));
  };
  ResolvedChoices& resolved = options.resolved;
  if (auto reason = parse_name_model(options.name_model, resolved.name_model)) {
    return refuse("--name-model <NAME_MODEL>", options.name_model, *reason);
  }
  if (auto reason = parse_distinct(options.distinct, resolved.distinct)) {
    return refuse("--distinct <DISTINCT>", options.distinct, *reason);
  }
  if (auto reason = parse_sql_dialect(options.sql_dialect, resolved.sql_dialect)) {
    return refuse("--sql-dialect <SQL_DIALECT>", options.sql_dialect, *reason);
  }
  // Cleared first, so that checking the same options again after the compression was emptied
  // leaves no codec from the earlier check. An unset codec means that no compression was given,
  // which check_options relies on.
  resolved.compression.reset();
  if (!options.compression.empty()) {
    // Read into a local, so that a refused text leaves the resolved compression unset.
    parquet::Codec codec{};
    if (auto reason = parse_compression(options.compression, codec)) {
      return refuse("--compression <COMPRESSION>", options.compression, *reason);
    }
    resolved.compression = codec;
  }
  return std::nullopt;
}

}  // namespace

// Of `options` only `resolved` is changed, and a refusal can leave it partly filled: a bad
// --distinct is found after the name model was stored.
std::optional<IoError> check_options(RunOptions& options, const GivenText& given) {
  // The value as the user wrote it, where a face took it as text.
  auto text_of = [&given](std::string_view long_name, std::string written) {
    // The default argument is an empty function, and calling one throws std::bad_function_call.
    if (given) {
      if (auto text = given(long_name)) return *text;
    }
    return written;
  };
  // `written` is only the fallback: when `given` has the user's text, the message quotes that
  // instead.
  auto refuse = [&](std::string_view long_name, std::string_view value_name, std::string written,
                    std::string_view reason) {
    return IoError::invalid_argument(
        invalid_value_message(fmt::format("{} <{}>", long_name, value_name),
                              text_of(long_name, std::move(written)), reason));
  };
  // Must stay ahead of check_pseudonym_options and the compression test, which read the resolved
  // values.
  if (auto error = resolve_choices(options)) return error;
  // Domains can come from a file or from a list in the options; both are reported as --domains.
  if (options.reserved_domains && (options.domains_file || !options.domains.empty())) {
    return IoError::invalid_argument(
        "the argument '--reserved-domains' cannot be used with '--domains <DOMAINS>'");
  }
  if (auto error = check_pseudonym_options(options)) return error;
  if (options.postgres && options.output) {
    return IoError::invalid_argument(
        "the argument '--postgres <CONNINFO>' cannot be used with '--output <OUTPUT>'");
  }
  // The three fields have the same optional type, so one loop can walk pointers to them; an unset
  // path passes.
  for (const auto& [path, long_name, value_name] :
       {std::tuple{&options.output, "--output", "OUTPUT"},
        std::tuple{&options.names_file, "--names", "NAMES"},
        std::tuple{&options.domains_file, "--domains", "DOMAINS"}}) {
    if (*path && (*path)->empty())
      return refuse(long_name, value_name, "", "a path must not be empty");
  }
  for (const std::string& path : options.exclude_files) {
    if (path.empty()) return refuse("--exclude", "EXCLUDE", "", "a path must not be empty");
  }
  // An unset optional never equals a value, so only an explicit 0 is refused here, and likewise
  // for the memory below.
  if (options.threads == std::uint64_t{0}) {
    return refuse("--threads", "THREADS", "0", "at least one thread is needed");
  }
  if (options.memory == std::uint64_t{0}) {
    return refuse("--memory", "MEMORY", "0", "the budget must be above 0");
  }
  if (const auto shard = options.shard()) {
    const std::string written = fmt::format("{}/{}", shard->index, shard->count);
    // Tested before the index, since with 0 shards every index would fail the next test and 0/0
    // would be blamed on its index.
    if (shard->count == 0) {
      return refuse("--shard", "SHARD", written, "the number of shards must be at least 1");
    }
    // Indexes count from 0: of 4 shards, 3/4 is the last and 4/4 is refused.
    if (shard->index >= shard->count) {
      return refuse("--shard", "SHARD", written,
                    "the shard index must be below the number of shards");
    }
  }
  // Only there to satisfy the parsers' out parameter; the options already hold the same text.
  std::string checked;
  if (auto reason = parse_format(options.format, checked)) {
    return refuse("--format", "FORMAT", options.format, *reason);
  }
  // The lookup cannot be null here because parse_format has just found the same name, so this test
  // has to stay below that one.
  if (options.resolved.compression && !find_format(options.format)->uses_compression) {
    return IoError::invalid_argument(
        "'--compression <COMPRESSION>' is the compression of '--format parquet'");
  }
  // Checked whatever the format, even when the run writes no table.
  if (auto reason = parse_table(options.table, checked)) {
    return refuse("--table", "TABLE", options.table, *reason);
  }
  // A filter that cannot be sized would fail deep inside the run; these are the user's
  // settings, so they are refused before anything is loaded or opened.
  if (options.capacity == 0) {
    return refuse("--capacity", "CAPACITY", "0", "the Bloom filter needs a capacity of at least 1");
  }
  // A capacity of 0 has already been refused, so a failure here is put down to the rate.
  if (!filter_settings_usable(options.capacity, options.fpr)) {
    return refuse("--fpr", "FPR", fmt::format("{}", options.fpr),
                  "the false positive rate must lie strictly between 0 and 1");
  }
  return std::nullopt;
}

}  // namespace corvane
