#include "main/cli.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "library/option_check.hpp"
#include "generator/base/unicode_text.hpp"
#include "output/format.hpp"
#include "output/sql_format.hpp"
#include "output/table_name.hpp"

namespace corvane {
namespace {

constexpr const char* ABOUT =
    "High-performance email generator using Markov chains and Bloom filters";
constexpr const char* VERSION_LINE = "corvane " CORVANE_VERSION;
constexpr const char* HELP_HINT = "For more information, try '--help'.";

// The help screen: short and long form side by side, the value name in angle brackets and the
// default after the help text. Options without a short form are indented so that the long
// forms line up.
class HelpFormatter : public CLI::Formatter {
 public:
  // Wide enough for the longest entry ("    --wordlist-percent <WORDLIST_PERCENT>"), so that
  // every help text starts in the same column.
  HelpFormatter() { column_width(46); }

  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    std::string text = make_description(app) + make_usage(app, std::move(name));
    text += make_groups(app, mode);
    return text;
  }

  std::string make_option_name(const CLI::Option* opt, bool /*is_positional*/) const override {
    std::string name = opt->get_snames().empty() ? "    " : "-" + opt->get_snames().front() + ", ";
    return name + "--" + opt->get_lnames().front();
  }

  std::string make_option_opts(const CLI::Option* opt) const override {
    if (opt->get_expected_max() == 0) return {};
    return " <" + opt->get_type_name() + ">";
  }

  std::string make_option_desc(const CLI::Option* opt) const override {
    if (opt->get_default_str().empty()) return opt->get_description();
    return opt->get_description() + " [default: " + opt->get_default_str() + "]";
  }
};

std::string usage_error(std::string_view message) {
  return "error: " + std::string(message) + "\n\n" + HELP_HINT + "\n";
}

// Every value is kept as text in CLI11 and converted by the parsers below afterwards: CLI11
// converts integers with strtoull in base 0 (so "-7" wraps and "010" is octal) and floats with
// strtold (hex floats, leading blanks), all looser than what this program accepts. Each parser
// returns the reason a text is refused.
using Reason = std::optional<std::string>;

// The whole number that a text this program does not take as one still means, written in
// plain decimal: exponent notation ("1e6", "2.5E3"), a decimal point ("7.0") or digits in groups
// of three ("1,000,000", "1_000"). None when it means no whole number that fits 64 bits.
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

// One optional "+", then ASCII digits in base 10 only; the reason on failure, with the plain
// decimal form of a whole number written otherwise.
std::optional<std::string> parse_unsigned(std::string_view text, std::uint64_t& out) {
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

Reason parse_path(std::string_view text, std::string& out) {
  if (text.empty()) return "a path must not be empty";
  out = text;
  return std::nullopt;
}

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

// Fills an option's Args field from its text and whether it was given: a switch is called once
// (no text, `given` says whether it was set), a value option once (its default text when not
// given), a repeatable option once per occurrence.
using Convert = Reason (*)(std::string_view text, bool given, Args& args);
// Called like a Convert once every option is converted, for a refusal that must come after
// every malformed value, wherever that stands on the command line.
using Check = Reason (*)(std::string_view text, bool given, const Args& args);

// A field that may be absent (std::optional) is filled only when the option was given, a list
// gets one element per occurrence, and any other field is parsed from the text, default or not.
template <auto FIELD, auto PARSE>
Reason into(std::string_view text, bool given, Args& args) {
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
Reason set_switch(std::string_view /*text*/, bool given, Args& args) {
  args.*FIELD = given;
  return std::nullopt;
}

enum class OptionKind {
  Switch,
  Value,   // exactly one value; giving the option twice is an error
  Values,  // one value per occurrence, as often as wanted
  Help,
  Version,
};

// One command-line option: how it is spelt and shown in the help screen, and how its text
// becomes its Args field. Adding an option means adding a row to OPTIONS and its field to Args.
struct OptionRow {
  const char* names;                   // as CLI11 takes them: "-c,--count" or "--fpr"
  const char* value_name = nullptr;    // "COUNT" in "--count <COUNT>"; none for switches
  const char* help = "";               // the help screen's text
  const char* default_text = nullptr;  // shown as "[default: ...]" and parsed when not given
  OptionKind kind = OptionKind::Value;
  Convert convert = nullptr;  // none for help and version
  Check check = nullptr;

  bool takes_value() const { return kind == OptionKind::Value || kind == OptionKind::Values; }
  // "--count" of "-c,--count".
  std::string_view long_name() const {
    const std::string_view all(names);
    return all.substr(all.find("--"));
  }
  // 'c' of "-c,--count"; none when the option has no short form.
  std::optional<char> short_letter() const {
    if (std::string_view(names).starts_with("--")) return std::nullopt;
    return names[1];
  }
  // "--count <COUNT>", the form error messages name the option by.
  std::string display() const { return std::string(long_name()) + " <" + value_name + ">"; }
};

// In the order of the help screen. Values are converted in this order too, so the first bad
// value in table order is the one reported, whatever the order on the command line.
constexpr OptionRow OPTIONS[] = {
    {.names = "-c,--count",
     .value_name = "COUNT",
     .help = "Number of emails to generate",
     .default_text = "1000",
     .convert = [](std::string_view text, bool given, Args& args) -> Reason {
       args.count_given = given;
       return into<&Args::count, parse_unsigned>(text, given, args);
     }},
    {.names = "-o,--output",
     .value_name = "OUTPUT",
     .help = "Output file path (stdout if not specified)",
     .convert = into<&Args::output, parse_path>},
    {.names = "-n,--names",
     .value_name = "NAMES",
     .help = "Path to names wordlist file",
     .convert = into<&Args::names, parse_path>},
    {.names = "-d,--domains",
     .value_name = "DOMAINS",
     .help = "Path to domains file",
     .convert = into<&Args::domains, parse_path>},
    {.names = "--min-length",
     .value_name = "MIN_LENGTH",
     .help = "Minimum username length",
     .default_text = "5",
     .convert = into<&Args::min_length, parse_unsigned>},
    {.names = "--max-length",
     .value_name = "MAX_LENGTH",
     .help = "Maximum username length",
     .default_text = "30",
     .convert = into<&Args::max_length, parse_unsigned>},
    {.names = "--capacity",
     .value_name = "CAPACITY",
     .help = "Bloom filter capacity (estimated max emails)",
     .default_text = "1000000",
     .convert = into<&Args::capacity, parse_unsigned>},
    {.names = "--fpr",
     .value_name = "FPR",
     .help = "Bloom filter false positive rate",
     .default_text = "0.01",
     .convert = into<&Args::fpr, parse_rate>},
    {.names = "--fast",
     .help = "Fast mode (100% wordlist, no Markov generation)",
     .kind = OptionKind::Switch,
     .convert = set_switch<&Args::fast>},
    {.names = "--wordlist-percent",
     .value_name = "WORDLIST_PERCENT",
     .help = "Wordlist name percentage (0-100, default: auto) If not specified, calculated from "
             "remaining percentage",
     .convert = into<&Args::wordlist_percent, parse_percent>},
    {.names = "--cache-percent",
     .value_name = "CACHE_PERCENT",
     .help = "Cached name percentage (0-100, default: auto) If not specified, calculated from "
             "remaining percentage",
     .convert = into<&Args::cache_percent, parse_percent>},
    {.names = "--markov-percent",
     .value_name = "MARKOV_PERCENT",
     .help = "Markov generation percentage (0-100, default: 30) If not specified, uses 0 in fast "
             "mode, 30 otherwise",
     .convert = into<&Args::markov_percent, parse_percent>},
    {.names = "--seed",
     .value_name = "SEED",
     .help = "Seed for the random numbers: the same seed, options and version give the same "
             "output on any machine",
     .convert = into<&Args::seed, parse_unsigned>},
    {.names = "--threads",
     .value_name = "THREADS",
     .help = "Worker threads (default: one per logical processor)",
     .convert = into<&Args::threads, parse_unsigned>},
    {.names = "--exclude",
     .value_name = "EXCLUDE",
     .help = "File of addresses never to generate, one per line (repeatable)",
     .kind = OptionKind::Values,
     .convert = into<&Args::exclude, parse_text>,
     .check = [](std::string_view text, bool, const Args&) -> Reason {
       std::string path;
       return parse_path(text, path);
     }},
    {.names = "--memory",
     .value_name = "MEMORY",
     .help = "Memory budget for the addresses held at once, e.g. 4G or 500M (default: half of "
             "physical memory; 4G with --seed or --shard)",
     .convert = into<&Args::memory, parse_size>},
    {.names = "--shard",
     .value_name = "SHARD",
     .help = "Write only shard K of N (K/N, 0 <= K < N); the N shards' outputs never share an "
             "address",
     .convert = into<&Args::shard, parse_shard>},
    {.names = "--name-model",
     .value_name = "NAME_MODEL",
     .help = "Model of the Markov names: words (the list's words) or letters (new names spelt "
             "like the list's)",
     .default_text = "words",
     .convert = into<&Args::name_model, parse_name_model>},
    {.names = "--format",
     .value_name = "FORMAT",
     .help = "Output format: text (one address a line), or records of the address with the "
             "first and last name it was made from: csv, jsonl, sql or parquet",
     .default_text = "text",
     .convert = into<&Args::format, parse_format>},
    {.names = "--compression",
     .value_name = "COMPRESSION",
     .help = "Compression of --format parquet: snappy (read everywhere), zstd (smaller) or none",
     .default_text = "snappy",
     .convert = into<&Args::compression, parse_compression>},
    {.names = "--table",
     .value_name = "TABLE",
     .help = "Table name for --format sql and --postgres",
     .default_text = "people",
     .convert = into<&Args::table, parse_table>},
    {.names = "--sql-dialect",
     .value_name = "SQL_DIALECT",
     .help = "SQL of --format sql: standard (PostgreSQL, SQLite) or mysql (MySQL, MariaDB)",
     .default_text = "standard",
     .convert = into<&Args::sql_dialect, parse_sql_dialect>},
    {.names = "--postgres",
     .value_name = "CONNINFO",
     .help = "Load the records into a PostgreSQL table (--table) with COPY, in one transaction, "
             "instead of writing them (a libpq connection string or URI)",
     .convert = into<&Args::postgres, parse_text>},
    {.names = "--pseudonymize",
     .value_name = "FILE",
     .help = "Instead of new addresses, one fake record for each line of FILE (- for standard "
             "input), in order: the same input (ignoring case and surrounding spaces) always "
             "gets the same fake under the same key and lists, and distinct inputs never share "
             "one. Needs --key-file",
     .convert = into<&Args::pseudonymize, parse_path>},
    {.names = "--key-file",
     .value_name = "PATH",
     .help = "The secret key of --pseudonymize: the whole file, at least 16 bytes (e.g. head "
             "-c 32 /dev/urandom > key); it decides every fake and is never shown",
     .convert = into<&Args::key_file, parse_path>},
    {.names = "--with-original",
     .help = "With --pseudonymize, begin each record with its input, as column `original` "
             "(csv, jsonl, sql): the map an UPDATE ... FROM joins on",
     .kind = OptionKind::Switch,
     .convert = set_switch<&Args::with_original>},
    {.names = "--reserved-domains",
     .help = "Use domains reserved for testing (example.com, example.net, example.org, names "
             "under them and under .example) instead of the built-in list of real mail providers",
     .kind = OptionKind::Switch,
     .convert = set_switch<&Args::reserved_domains>},
    {.names = "--stats",
     .help = "Show statistics after generation",
     .kind = OptionKind::Switch,
     .convert = set_switch<&Args::stats>},
    {.names = "-q,--quiet",
     .help = "Quiet mode (no output except errors)",
     .kind = OptionKind::Switch,
     .convert = set_switch<&Args::quiet>},
    {.names = "--ascii",
     .help = "Plain ASCII addresses (names transliterated, domains in xn-- form)",
     .kind = OptionKind::Switch,
     .convert = set_switch<&Args::ascii>},
    {.names = "--distinct",
     .value_name = "DISTINCT",
     .help = "What makes two addresses the same: case (differing only in case), or accents "
             "(also differing only in accents and other marks, as MySQL's and MariaDB's "
             "utf8mb4_general_ci and utf8mb4_unicode_ci compare them)",
     .default_text = "case",
     .convert = into<&Args::distinct, parse_distinct>},
    {.names = "-h,--help", .help = "Print help", .kind = OptionKind::Help},
    {.names = "-V,--version", .help = "Print version", .kind = OptionKind::Version},
};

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

std::string invalid_value(const OptionRow& option, std::string_view text, std::string_view reason) {
  return usage_error("invalid value '" + std::string(text) + "' for '" + option.display() +
                     "': " + std::string(reason));
}

// What one command-line argument is, judged the way the parser will take it.
enum class ArgKind {
  LongOption,     // one of this program's long names: "--count", "--count=5", "--fast"
  ShortOptions,   // this program's short letters: "-q", "-c", "-qc5" (a value may end it)
  OptionValue,    // the argument after an option that takes the next one: "5" in "-c 5"
  EndOfOptions,   // the first "--"
  Positional,     // not an option: a word, "-", or anything after "--"
  UnknownOption,  // "--bogus", "-s", "-qx": a name this program does not have
};

struct Argument {
  std::string_view text;
  ArgKind kind = ArgKind::Positional;
  // LongOption: the option named. ShortOptions: the value option that ends the letters, if
  // any. OptionValue: the option the value belongs to.
  const OptionRow* option = nullptr;
  bool inline_value = false;  // LongOption spelt "--name=value"
  bool takes_next = false;    // the next argument is this option's value
  bool asks_help = false;     // --help or --version, or -h or -V among the short letters
  bool names_option = false;  // OptionValue: the text would name one of this program's options
};

// One argument as if it stood where an option may.
Argument classify_word(std::string_view arg) {
  Argument a{.text = arg};
  if (arg == "--") {
    a.kind = ArgKind::EndOfOptions;
  } else if (arg == "-" || !arg.starts_with('-')) {
    a.kind = ArgKind::Positional;
  } else if (arg.starts_with("--")) {
    const std::size_t eq = arg.find('=');
    a.option = find_long(arg.substr(0, eq));
    a.kind = a.option ? ArgKind::LongOption : ArgKind::UnknownOption;
    a.inline_value = eq != std::string_view::npos;
    if (a.option) {
      a.takes_next = a.option->takes_value() && !a.inline_value;
      a.asks_help = !a.inline_value &&
                    (a.option->kind == OptionKind::Help || a.option->kind == OptionKind::Version);
    }
  } else {
    // Switches may be clustered; the first letter that is not a switch ends the cluster, and a
    // value option's letter there takes the rest of the argument or, if nothing is left, the
    // next one.
    a.kind = ArgKind::ShortOptions;
    for (std::size_t i = 1; i < arg.size(); ++i) {
      const OptionRow* option = find_short(arg[i]);
      if (option && !option->takes_value()) {
        a.asks_help =
            a.asks_help || option->kind == OptionKind::Help || option->kind == OptionKind::Version;
        continue;
      }
      if (option) {
        a.option = option;
        a.takes_next = i + 1 == arg.size();
      } else {
        a.kind = ArgKind::UnknownOption;
      }
      break;
    }
  }
  return a;
}

// Every argument classified once, in order, as CLI11 will read them.
std::vector<Argument> classify_arguments(const std::vector<std::string>& argv) {
  std::vector<Argument> arguments;
  arguments.reserve(argv.size());
  const OptionRow* awaiting = nullptr;  // the option whose value comes next
  bool only_values = false;             // after "--"
  for (const std::string& arg : argv) {
    if (awaiting != nullptr) {
      const Argument word = classify_word(arg);
      arguments.push_back(
          {.text = arg,
           .kind = ArgKind::OptionValue,
           .option = std::exchange(awaiting, nullptr),
           .names_option = word.kind == ArgKind::LongOption ||
                           (word.kind == ArgKind::ShortOptions && arg.size() == 2)});
      continue;
    }
    if (only_values) {
      arguments.push_back({.text = arg, .kind = ArgKind::Positional});
      continue;
    }
    const Argument& a = arguments.emplace_back(classify_word(arg));
    only_values = a.kind == ArgKind::EndOfOptions;
    if (a.takes_next) awaiting = a.option;
  }
  return arguments;
}

// CLI11 lets a switch take "--fast=true", "--fast=" and "--fast={}" even with flag overrides
// disabled, so switch values are caught here first. Only arguments in option position count:
// the value of a preceding option (`-o --fast=x`) is a value like any other.
std::optional<std::string> find_switch_value(const std::vector<Argument>& arguments) {
  for (const Argument& a : arguments) {
    if (a.kind == ArgKind::LongOption && a.inline_value && !a.option->takes_value()) {
      const std::size_t eq = a.text.find('=');
      return usage_error("unexpected value '" + std::string(a.text.substr(eq + 1)) + "' for '" +
                         std::string(a.text.substr(0, eq)) + "' found; no more were expected");
    }
  }
  return std::nullopt;
}

// The long option nearest to an unknown "--name" (within two edits), if any.
std::optional<std::string_view> similar_option(std::string_view arg) {
  const std::string_view name = arg.substr(0, arg.find('='));
  std::optional<std::string_view> best;
  std::size_t best_distance = 3;
  // Value options first: on a tie they win over switches.
  for (const bool values : {true, false}) {
    for (const OptionRow& option : OPTIONS) {
      if (option.takes_value() != values) continue;
      const std::size_t distance = edit_distance(name, option.long_name());
      if (distance < best_distance) {
        best_distance = distance;
        best = option.long_name();
      }
    }
  }
  return best;
}

// Reports, before the parser runs: a value option whose value is one of this program's own
// option names (`-o --stats` is a forgotten file name far more often than a file called
// "--stats"; `--output=--stats` still names one), and every argument that is not an option,
// in the order given, with a hint for a misspelt option.
std::optional<std::string> find_misplaced_arguments(const std::vector<Argument>& arguments) {
  std::vector<std::string_view> unexpected;
  std::optional<std::string_view> hint;
  bool asks_help = false;
  bool count_given = false;
  for (const Argument& a : arguments) {
    asks_help = asks_help || a.asks_help;
    count_given = count_given || (a.kind != ArgKind::OptionValue && a.option != nullptr &&
                                  a.option->long_name() == "--count");
    if (a.kind == ArgKind::OptionValue && a.names_option) {
      const std::string option(a.option->long_name());
      const std::string text(a.text);
      return usage_error(option + ": 1 required " + a.option->value_name + " missing: '" + text +
                         "' is an option, not a value (give such a value as " + option + "=" +
                         text + ")");
    }
    if (a.kind == ArgKind::Positional || a.kind == ArgKind::UnknownOption) {
      unexpected.push_back(a.text);
    }
    if (a.kind == ArgKind::UnknownOption && a.text.starts_with("--") && !hint) {
      hint = similar_option(a.text);
    }
  }
  // Help and version win over stray arguments, as they do in the parser itself.
  if (unexpected.empty() || asks_help) return std::nullopt;
  std::string message = unexpected.size() == 1 ? "The following argument was not expected:"
                                               : "The following arguments were not expected:";
  for (const std::string_view arg : unexpected) message += " " + std::string(arg);
  if (hint) message += "\n\n  tip: a similar option exists: '" + std::string(*hint) + "'";
  // A lone number is most often a count given without its option: `corvane 1000`.
  if (!hint && !count_given && unexpected.size() == 1) {
    std::uint64_t count = 0;
    const std::optional<std::string> number =
        parse_unsigned(unexpected[0], count) ? plain_decimal(unexpected[0]) : std::to_string(count);
    if (number) {
      message += "\n\n  tip: to generate " + *number + " emails, use '-c " + *number + "'";
    }
  }
  return usage_error(message);
}

}  // namespace

int ParseOutcome::exit_code() const { return kind == Kind::UsageError ? EXIT_USAGE : 0; }

ParseOutcome parse_arguments(const std::vector<std::string>& argv) {
  ParseOutcome outcome;
  auto usage = [&outcome](std::string text) {
    outcome.kind = ParseOutcome::Kind::UsageError;
    outcome.text = std::move(text);
    return outcome;
  };

  const std::vector<Argument> arguments = classify_arguments(argv);
  if (auto error = find_switch_value(arguments)) return usage(std::move(*error));
  if (auto error = find_misplaced_arguments(arguments)) return usage(std::move(*error));

  CLI::App app{ABOUT, "corvane"};
  app.formatter(std::make_shared<HelpFormatter>());
  // Re-added after the options so that help lists them last.
  app.set_help_flag();

  // What CLI11 stores for each row of OPTIONS. It keeps the addresses of these members, so the
  // array stays where it is made.
  struct Stored {
    std::string text;                // Value: the given value or the default text
    std::vector<std::string> texts;  // Values: each value given, in order
    bool flag = false;               // Switch
    CLI::Option* option = nullptr;
  };
  std::array<Stored, std::size(OPTIONS)> stored;
  for (std::size_t i = 0; i < std::size(OPTIONS); ++i) {
    const OptionRow& row = OPTIONS[i];
    Stored& s = stored[i];
    switch (row.kind) {
      case OptionKind::Switch:
        s.option = app.add_flag(row.names, s.flag, row.help)
                       ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
                       ->disable_flag_override();
        break;
      case OptionKind::Value:
        s.text = row.default_text ? row.default_text : "";
        s.option = app.add_option(row.names, s.text, row.help)
                       ->type_name(row.value_name)
                       ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        if (row.default_text) s.option->default_str(row.default_text);
        break;
      case OptionKind::Values:
        s.option = app.add_option(row.names, s.texts, row.help)
                       ->type_name(row.value_name)
                       ->expected(1)
                       ->allow_extra_args(false)
                       ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        break;
      case OptionKind::Help:
        s.option = app.set_help_flag(row.names, row.help);
        break;
      case OptionKind::Version:
        s.option = app.set_version_flag(row.names, std::string(VERSION_LINE), row.help)
                       ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        break;
    }
  }

  // CLI11's vector form of parse takes the arguments last first (it pops each one off the
  // back), so the vector handed to it must be reversed.
  std::vector<std::string> reversed(argv.rbegin(), argv.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    outcome.kind = ParseOutcome::Kind::Help;
    outcome.text = app.help();
    return outcome;
  } catch (const CLI::CallForVersion& e) {
    outcome.kind = ParseOutcome::Kind::Version;
    outcome.text = std::string(e.what()) + "\n";
    return outcome;
  } catch (const CLI::ParseError& e) {
    // CLI11's exit codes (104, 109, 114, ...) all mean a usage error here.
    return usage(usage_error(e.what()));
  }

  // The (text, given) pairs each row's converter and check are called with, as Convert says.
  auto occurrences = [&stored](std::size_t i) {
    const Stored& s = stored[i];
    std::vector<std::pair<std::string_view, bool>> list;
    switch (OPTIONS[i].kind) {
      case OptionKind::Switch:
        list.emplace_back("", s.flag);
        break;
      case OptionKind::Value:
        list.emplace_back(s.text, s.option->count() > 0);
        break;
      case OptionKind::Values:
        for (const std::string& text : s.texts) list.emplace_back(text, true);
        break;
      case OptionKind::Help:
      case OptionKind::Version:
        break;
    }
    return list;
  };
  // Every value is converted before any is checked again, each pass in table order.
  Args& args = outcome.args;
  for (const bool checking : {false, true}) {
    for (std::size_t i = 0; i < std::size(OPTIONS); ++i) {
      const OptionRow& row = OPTIONS[i];
      for (const auto& [text, is_given] : occurrences(i)) {
        Reason reason;
        if (!checking && row.convert) reason = row.convert(text, is_given, args);
        if (checking && row.check) reason = row.check(text, is_given, args);
        if (reason) return usage(invalid_value(row, text, *reason));
      }
    }
  }
  auto given = [&stored](std::string_view long_name) {
    return stored[index_of(long_name)].option->count() > 0;
  };
  if (given("--table") && !find_format(args.format)->uses_table && !args.postgres) {
    return usage(
        usage_error("'--table <TABLE>' names the table of '--format sql' or '--postgres'"));
  }
  if (given("--sql-dialect") && !find_format(args.format)->uses_sql_dialect) {
    return usage(usage_error("'--sql-dialect <SQL_DIALECT>' is the dialect of '--format sql'"));
  }
  if (args.postgres && given("--format")) {
    return usage(usage_error(
        "the argument '--postgres <CONNINFO>' cannot be used with '--format <FORMAT>'"));
  }
  // The rest is the core's: the same check every face's options meet.
  const GivenText given_text = [&stored](std::string_view long_name) -> std::optional<std::string> {
    const Stored& s = stored[index_of(long_name)];
    if (s.option->count() == 0 || OPTIONS[index_of(long_name)].kind != OptionKind::Value) {
      return std::nullopt;
    }
    return s.text;
  };
  if (auto error = check_options(args, given_text)) return usage(usage_error(error->message));
  return outcome;
}

}  // namespace corvane
