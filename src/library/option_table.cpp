#include "library/option_table.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "library/option_check.hpp"

namespace corvane {

namespace {

// Every value is kept as text in CLI11 and converted by the parsers below afterwards: CLI11
// converts integers with strtoull in base 0 (so "-7" wraps and "010" is octal) and floats with
// strtold (hex floats, leading blanks), all looser than what this program accepts. Each parser
// returns the reason a text is refused.

// The whole number that a text this program does not take as one still means, written in
// plain decimal: exponent notation ("1e6", "2.5E3"), a decimal point ("7.0") or digits in groups
// of three ("1,000,000", "1_000"). None when it means no whole number that fits 64 bits.
}  // namespace

std::optional<std::string> plain_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::string digits;
  std::size_t after_point = 0;
  bool point = false;
  const std::size_t separator_at = text.find_first_of(",_");
  if (separator_at != std::string_view::npos) {
    // Groups of three after a first group of one to three digits, all with the same separator.
    const char separator = text[separator_at];
    if (separator_at == 0 || separator_at > 3) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool at_separator = i >= separator_at && (i - separator_at) % 4 == 0;
      if (at_separator ? text[i] != separator : (text[i] < '0' || text[i] > '9')) {
        return std::nullopt;
      }
      if (!at_separator) digits += text[i];
    }
    if ((text.size() - separator_at) % 4 != 0) return std::nullopt;
  } else {
    std::size_t i = 0;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
      if (text[i] == '.' && !point) {
        point = true;
      } else if (text[i] >= '0' && text[i] <= '9') {
        digits += text[i];
        if (point) ++after_point;
      } else {
        return std::nullopt;
      }
    }
    int exponent = 0;
    if (i < text.size()) {
      std::string_view rest = text.substr(i + 1);
      if (rest.starts_with('+')) rest.remove_prefix(1);
      const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), exponent);
      if (ec != std::errc() || end != rest.data() + rest.size() || exponent > 40 ||
          exponent < -40) {
        return std::nullopt;
      }
    } else if (!point) {
      return std::nullopt;  // plain digits need no hint
    }
    if (digits.empty()) return std::nullopt;
    exponent -= static_cast<int>(after_point);
    for (; exponent < 0; ++exponent) {
      if (digits.back() != '0') return std::nullopt;
      digits.pop_back();
      if (digits.empty()) digits = "0";
    }
    digits.append(static_cast<std::size_t>(exponent), '0');
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return std::to_string(value);
}

Reason parse_unsigned(std::string_view text, std::uint64_t& out) {
  const std::string_view given = text;
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return "a number needs at least one digit";
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 10);
  if (ec == std::errc::result_out_of_range) {
    return "number too large (at most 18446744073709551615)";
  }
  if (ec != std::errc() || end != text.data() + text.size()) {
    std::string reason = "not an unsigned decimal integer";
    if (const auto plain = plain_decimal(given)) {
      reason += "\n\n  tip: " + std::string(given) + " in plain decimal is '" + *plain + "'";
    }
    return reason;
  }
  return std::nullopt;
}

namespace {

// A byte count: decimal digits (an optional leading "+") and an optional K, M, G or T (powers of
// 1024), with an optional B after it ("4G", "500MB", "1073741824").
std::optional<std::string> parse_size(std::string_view text, std::uint64_t& out) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return "a size needs at least one digit";
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + digits, number, 10);
  if (ec != std::errc() || end != text.data() + digits) return "size too large";
  std::string_view unit = text.substr(digits);
  if (unit.ends_with('B') || unit.ends_with('b')) unit.remove_suffix(1);
  int shift = 0;
  if (unit.size() == 1) {
    switch (unit[0]) {
      case 'K':
      case 'k':
        shift = 10;
        break;
      case 'M':
      case 'm':
        shift = 20;
        break;
      case 'G':
      case 'g':
        shift = 30;
        break;
      case 'T':
      case 't':
        shift = 40;
        break;
      default:
        return "the unit must be K, M, G or T";
    }
  } else if (!unit.empty()) {
    return "the unit must be K, M, G or T";
  }
  if (shift != 0 && number > (UINT64_MAX >> shift)) return "size too large";
  out = number << shift;
  return std::nullopt;
}

// "K/N" with 0 <= K < N.
std::optional<std::string> parse_shard(std::string_view text, ShardSpec& out) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return "expected K/N, e.g. 0/4";
  std::uint64_t k = 0;
  std::uint64_t n = 0;
  if (auto reason = parse_unsigned(text.substr(0, slash), k)) return reason;
  if (auto reason = parse_unsigned(text.substr(slash + 1), n)) return reason;
  out = {k, n};
  return std::nullopt;
}

// A signed decimal that must land in 0..255; shares above 100 are the source mix's business.
std::optional<std::string> parse_percent(std::string_view text, std::uint8_t& out) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return "a number needs at least one digit";
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec == std::errc::invalid_argument || end != text.data() + text.size()) {
    return "not a decimal integer";
  }
  if (ec == std::errc::result_out_of_range || value < 0 || value > 255) {
    return "the percentage must lie between 0 and 255";
  }
  out = static_cast<std::uint8_t>(value);
  return std::nullopt;
}

// Plain decimals, a leading point and exponents; no hex and no blanks. Whether the rate is
// usable is checked later together with the capacity.
std::optional<std::string> parse_rate(std::string_view text, double& out) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return "a number needs at least one digit";
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), out, std::chars_format::general);
  // Too small or too large for a double is also outside the usable rates.
  if (ec == std::errc::result_out_of_range) {
    return "the false positive rate must lie strictly between 0 and 1";
  }
  if (ec != std::errc() || end != text.data() + text.size()) {
    return "not a decimal floating-point number";
  }
  return std::nullopt;
}

}  // namespace

Reason parse_path(std::string_view text, std::string& out) {
  if (text.empty()) return "a path must not be empty";
  out = text;
  return std::nullopt;
}

namespace {

// Any text: an empty connection string leaves everything to libpq's defaults.
Reason parse_text(std::string_view text, std::string& out) {
  out = text;
  return std::nullopt;
}

template <typename T>
inline constexpr bool IS_OPTIONAL = false;
template <typename T>
inline constexpr bool IS_OPTIONAL<std::optional<T>> = true;
template <typename T>
inline constexpr bool IS_VECTOR = false;
template <typename T>
inline constexpr bool IS_VECTOR<std::vector<T>> = true;

// A field that may be absent (std::optional) is filled only when the option was given, a list
// gets one element per occurrence, and any other field is parsed from the text, default or not.
template <auto FIELD, auto PARSE>
Reason into(std::string_view text, bool given, RunOptions& args) {
  auto& field = args.*FIELD;
  using Field = std::remove_reference_t<decltype(field)>;
  if constexpr (IS_OPTIONAL<Field> || IS_VECTOR<Field>) {
    if (!given) return std::nullopt;
    typename Field::value_type value{};
    auto reason = PARSE(text, value);
    if (reason) return reason;
    if constexpr (IS_OPTIONAL<Field>) {
      field = std::move(value);
    } else {
      field.push_back(std::move(value));
    }
    return std::nullopt;
  } else {
    return PARSE(text, field);
  }
}

template <auto FIELD>
Reason set_switch(std::string_view /*text*/, bool given, RunOptions& args) {
  args.*FIELD = given;
  return std::nullopt;
}

// A choice given as text, kept as text once the core's reading of it takes it.
template <class Value, Reason (*READ)(std::string_view, Value&)>
Reason choice(std::string_view text, std::string& out) {
  Value value{};
  if (auto reason = READ(text, value)) return reason;
  out = text;
  return std::nullopt;
}

// A value taken only when given: its default is the field's own, shown in the help only.
template <auto FIELD, auto PARSE>
Reason into_given(std::string_view text, bool given, RunOptions& args) {
  if (!given) return std::nullopt;
  return PARSE(text, args.*FIELD);
}

// "K/N": both fields of the shard.
Reason set_shard(std::string_view text, bool given, RunOptions& args) {
  if (!given) return std::nullopt;
  ShardSpec shard;
  if (auto reason = parse_shard(text, shard)) return reason;
  args.shard_index = shard.index;
  args.shard_count = shard.count;
  args.shard_given = true;
  return std::nullopt;
}

// The count, and whether it was asked for (it does not go with --pseudonymize).
Reason set_count(std::string_view text, bool given, RunOptions& args) {
  args.count_given = given;
  return parse_unsigned(text, args.count);
}

// A row whose text fills FIELD by PARSE; a face takes it by name when FIELD is Options'.
template <auto FIELD, auto PARSE, auto INTO = into<FIELD, PARSE>>
constexpr OptionRow value(OptionRow row) {
  row.convert = INTO;
  if constexpr (std::is_constructible_v<FaceField, decltype(FIELD)>) row.face = FIELD;
  return row;
}

// A row whose text fills more than one field: no face takes it by name.
template <Convert CONVERT>
constexpr OptionRow custom(OptionRow row) {
  row.convert = CONVERT;
  return row;
}

template <auto FIELD>
constexpr OptionRow flag(OptionRow row) {
  row.kind = OptionKind::Switch;
  row.convert = set_switch<FIELD>;
  if constexpr (std::is_constructible_v<FaceField, decltype(FIELD)>) row.face = FIELD;
  return row;
}

// In the order of the help screen. Values are converted in this order too, so the first bad
// value in table order is the one reported, whatever the order on the command line.
// Made when the program starts (clang cannot copy a variant in a constant expression).
const OptionRow OPTIONS[] = {
    custom<set_count>({.names = "-c,--count",
                       .value_name = "COUNT",
                       .help = "Number of emails to generate",
                       .default_text = "1000"}),
    value<&RunOptions::output, parse_path>({.names = "-o,--output",
                                            .value_name = "OUTPUT",
                                            .help = "Output file path (stdout if not specified)"}),
    value<&RunOptions::names_file, parse_path>(
        {.names = "-n,--names", .value_name = "NAMES", .help = "Path to names wordlist file"}),
    value<&RunOptions::domains_file, parse_path>(
        {.names = "-d,--domains", .value_name = "DOMAINS", .help = "Path to domains file"}),
    value<&RunOptions::min_length, parse_unsigned>({.names = "--min-length",
                                                    .value_name = "MIN_LENGTH",
                                                    .help = "Minimum username length",
                                                    .default_text = "5"}),
    value<&RunOptions::max_length, parse_unsigned>({.names = "--max-length",
                                                    .value_name = "MAX_LENGTH",
                                                    .help = "Maximum username length",
                                                    .default_text = "30"}),
    value<&RunOptions::capacity, parse_unsigned>(
        {.names = "--capacity",
         .value_name = "CAPACITY",
         .help = "Bloom filter capacity (estimated max emails)",
         .default_text = "1000000"}),
    value<&RunOptions::fpr, parse_rate>({.names = "--fpr",
                                         .value_name = "FPR",
                                         .help = "Bloom filter false positive rate",
                                         .default_text = "0.01"}),
    flag<&RunOptions::fast>(
        {.names = "--fast", .help = "Fast mode (100% wordlist, no Markov generation)"}),
    value<&RunOptions::wordlist_percent, parse_percent>(
        {.names = "--wordlist-percent",
         .value_name = "WORDLIST_PERCENT",
         .help =
             "Wordlist name percentage (0-100, default: auto) If not specified, calculated from "
             "remaining percentage"}),
    value<&RunOptions::cache_percent, parse_percent>(
        {.names = "--cache-percent",
         .value_name = "CACHE_PERCENT",
         .help = "Cached name percentage (0-100, default: auto) If not specified, calculated from "
                 "remaining percentage"}),
    value<&RunOptions::markov_percent, parse_percent>(
        {.names = "--markov-percent",
         .value_name = "MARKOV_PERCENT",
         .help =
             "Markov generation percentage (0-100, default: 30) If not specified, uses 0 in fast "
             "mode, 30 otherwise"}),
    value<&RunOptions::seed, parse_unsigned>(
        {.names = "--seed",
         .value_name = "SEED",
         .help = "Seed for the random numbers: the same seed, options and version give the same "
                 "output on any machine"}),
    value<&RunOptions::threads, parse_unsigned>(
        {.names = "--threads",
         .value_name = "THREADS",
         .help = "Worker threads (default: one per logical processor)"}),
    value<&RunOptions::exclude_files, parse_text>(
        {.names = "--exclude",
         .value_name = "EXCLUDE",
         .help = "File of addresses never to generate, one per line (repeatable)",
         .kind = OptionKind::Values,
         .check = [](std::string_view text, bool, const RunOptions&) -> Reason {
           std::string path;
           return parse_path(text, path);
         }}),
    value<&RunOptions::memory, parse_size>(
        {.names = "--memory",
         .value_name = "MEMORY",
         .help = "Memory budget for the addresses held at once, e.g. 4G or 500M (default: half of "
                 "physical memory; 4G with --seed or --shard)"}),
    custom<set_shard>(
        {.names = "--shard",
         .value_name = "SHARD",
         .help = "Write only shard K of N (K/N, 0 <= K < N); the N shards' outputs never share an "
                 "address"}),
    value<&RunOptions::name_model, choice<NameModel, parse_name_model>>(
        {.names = "--name-model",
         .value_name = "NAME_MODEL",
         .help = "Model of the Markov names: words (the list's words) or letters (new names spelt "
                 "like the list's)",
         .default_text = "words"}),
    value<&RunOptions::format, parse_format>(
        {.names = "--format",
         .value_name = "FORMAT",
         .help = "Output format: text (one address a line), or records of the address with the "
                 "first and last name it was made from: csv, jsonl, sql or parquet",
         .default_text = "text"}),
    value<&RunOptions::compression, nullptr,
          into_given<&RunOptions::compression, choice<parquet::Codec, parse_compression>>>(
        {.names = "--compression",
         .value_name = "COMPRESSION",
         .help =
             "Compression of --format parquet: snappy (read everywhere), zstd (smaller) or none",
         .default_text = "snappy"}),
    value<&RunOptions::table, parse_table>({.names = "--table",
                                            .value_name = "TABLE",
                                            .help = "Table name for --format sql and --postgres",
                                            .default_text = "people"}),
    value<&RunOptions::sql_dialect, choice<SqlDialect, parse_sql_dialect>>(
        {.names = "--sql-dialect",
         .value_name = "SQL_DIALECT",
         .help = "SQL of --format sql: standard (PostgreSQL, SQLite) or mysql (MySQL, MariaDB)",
         .default_text = "standard"}),
    value<&RunOptions::postgres, parse_text>(
        {.names = "--postgres",
         .value_name = "CONNINFO",
         .help =
             "Load the records into a PostgreSQL table (--table) with COPY, in one transaction, "
             "instead of writing them (a libpq connection string or URI)"}),
    value<&RunOptions::pseudonymize, parse_path>(
        {.names = "--pseudonymize",
         .value_name = "FILE",
         .help = "Instead of new addresses, one fake record for each line of FILE (- for standard "
                 "input), in order: the same input (ignoring case and surrounding spaces) always "
                 "gets the same fake under the same key and lists, and distinct inputs never "
                 "share one. Needs --key-file"}),
    value<&RunOptions::key_file, parse_path>(
        {.names = "--key-file",
         .value_name = "PATH",
         .help = "The secret key of --pseudonymize: the whole file, at least 16 bytes (e.g. head "
                 "-c 32 /dev/urandom > key); it decides every fake and is never shown"}),
    flag<&RunOptions::with_original>(
        {.names = "--with-original",
         .help = "With --pseudonymize, begin each record with its input, as column `original` "
                 "(csv, jsonl, sql): the map an UPDATE ... FROM joins on"}),
    flag<&RunOptions::reserved_domains>(
        {.names = "--reserved-domains",
         .help =
             "Use domains reserved for testing (example.com, example.net, example.org, names "
             "under them and under .example) instead of the built-in list of real mail providers"}),
    flag<&RunOptions::stats>({.names = "--stats", .help = "Show statistics after generation"}),
    flag<&RunOptions::quiet>(
        {.names = "-q,--quiet", .help = "Quiet mode (no output except errors)"}),
    flag<&RunOptions::ascii>(
        {.names = "--ascii",
         .help = "Plain ASCII addresses (names transliterated, domains in xn-- form)"}),
    value<&RunOptions::distinct, choice<DistinctRule, parse_distinct>>(
        {.names = "--distinct",
         .value_name = "DISTINCT",
         .help = "What makes two addresses the same: case (differing only in case), or accents "
                 "(also differing only in accents and other marks, as MySQL's and MariaDB's "
                 "utf8mb4_general_ci and utf8mb4_unicode_ci compare them)",
         .default_text = "case"}),
    {.names = "-h,--help", .help = "Print help", .kind = OptionKind::Help},
    {.names = "-V,--version", .help = "Print version", .kind = OptionKind::Version},
};

}  // namespace

std::string OptionRow::face_name() const {
  std::string name(long_name().substr(2));
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

std::span<const OptionRow> option_rows() { return OPTIONS; }

const OptionRow* find_long(std::string_view name) {
  for (const OptionRow& option : OPTIONS) {
    if (option.long_name() == name) return &option;
  }
  return nullptr;
}

const OptionRow* find_short(char letter) {
  for (const OptionRow& option : OPTIONS) {
    if (option.short_letter() == letter) return &option;
  }
  return nullptr;
}

// The row of a long name the code itself spells; never an unknown one.
std::size_t index_of(std::string_view name) {
  return static_cast<std::size_t>(find_long(name) - OPTIONS);
}

const OptionRow* find_face(std::string_view name) {
  for (const OptionRow& option : OPTIONS) {
    if (option.face.index() != 0 && option.face_name() == name) return &option;
  }
  return nullptr;
}

}  // namespace corvane
