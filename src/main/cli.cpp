#include "main/cli.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "generator/uniqueness_filter.hpp"
#include "main/console.hpp"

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

// Every value option is kept as text in CLI11 and converted here afterwards: CLI11 converts
// integers with strtoull in base 0 (so "-7" wraps and "010" is octal) and floats with strtold
// (hex floats, leading blanks), all looser than what this program accepts.
struct ValueSpec {
  const char* names;
  const char* value_name;
  const char* help;
  const char* default_text;  // nullptr: no default, the field stays absent
};

constexpr ValueSpec COUNT{"-c,--count", "COUNT", "Number of emails to generate", "1000"};
constexpr ValueSpec OUTPUT{"-o,--output", "OUTPUT", "Output file path (stdout if not specified)",
                           nullptr};
constexpr ValueSpec NAMES{"-n,--names", "NAMES", "Path to names wordlist file", nullptr};
constexpr ValueSpec DOMAINS{"-d,--domains", "DOMAINS", "Path to domains file", nullptr};
constexpr ValueSpec MIN_LENGTH{"--min-length", "MIN_LENGTH", "Minimum username length", "5"};
constexpr ValueSpec MAX_LENGTH{"--max-length", "MAX_LENGTH", "Maximum username length", "30"};
constexpr ValueSpec CAPACITY{"--capacity", "CAPACITY",
                             "Bloom filter capacity (estimated max emails)", "1000000"};
constexpr ValueSpec FPR{"--fpr", "FPR", "Bloom filter false positive rate", "0.01"};
constexpr ValueSpec WORDLIST_PERCENT{
    "--wordlist-percent", "WORDLIST_PERCENT",
    "Wordlist name percentage (0-100, default: auto) If not specified, calculated from "
    "remaining percentage",
    nullptr};
constexpr ValueSpec CACHE_PERCENT{
    "--cache-percent", "CACHE_PERCENT",
    "Cached name percentage (0-100, default: auto) If not specified, calculated from remaining "
    "percentage",
    nullptr};
constexpr ValueSpec MARKOV_PERCENT{
    "--markov-percent", "MARKOV_PERCENT",
    "Markov generation percentage (0-100, default: 30) If not specified, uses 0 in fast mode, 30 "
    "otherwise",
    nullptr};
constexpr ValueSpec NAME_MODEL{"--name-model", "NAME_MODEL",
                               "Model of the Markov names: words (the list's words) or letters "
                               "(new names spelt like the list's)",
                               "words"};

constexpr ValueSpec SEED{"--seed", "SEED",
                         "Seed for the random numbers: the same seed, options and version give "
                         "the same output on any machine",
                         nullptr};
constexpr ValueSpec THREADS{"--threads", "THREADS",
                            "Worker threads (default: one per logical processor)", nullptr};
constexpr ValueSpec EXCLUDE{"--exclude", "EXCLUDE",
                            "File of addresses never to generate, one per line (repeatable)",
                            nullptr};

constexpr ValueSpec MEMORY{"--memory", "MEMORY",
                           "Memory budget for the addresses held at once, e.g. 4G or 500M "
                           "(default: half of physical memory; 4G with --seed or --shard)",
                           nullptr};
constexpr ValueSpec SHARD{"--shard", "SHARD",
                          "Write only shard K of N (K/N, 0 <= K < N); the N shards' outputs "
                          "never share an address",
                          nullptr};

constexpr ValueSpec FORMAT{"--format", "FORMAT",
                           "Output format: text (one address a line), or records of the address "
                           "with the first and last name it was made from: csv, jsonl or sql",
                           "text"};
constexpr ValueSpec TABLE{"--table", "TABLE", "Table name for --format sql and --postgres",
                          "people"};
constexpr ValueSpec POSTGRES{"--postgres", "CONNINFO",
                             "Load the records into a PostgreSQL table (--table) with COPY, in one "
                             "transaction, instead of writing them (a libpq connection string or "
                             "URI)",
                             nullptr};

struct SwitchSpec {
  const char* names;
  const char* help;
};

constexpr SwitchSpec FAST{"--fast", "Fast mode (100% wordlist, no Markov generation)"};
constexpr SwitchSpec STATS{"--stats", "Show statistics after generation"};
constexpr SwitchSpec QUIET{"-q,--quiet", "Quiet mode (no output except errors)"};
constexpr SwitchSpec ASCII{"--ascii",
                           "Plain ASCII addresses (names transliterated, domains in xn-- form)"};
constexpr SwitchSpec RESERVED_DOMAINS{
    "--reserved-domains",
    "Use domains reserved for testing (example.com, .test, ...) instead of the built-in list of "
    "real mail providers"};
constexpr SwitchSpec HELP{"-h,--help", "Print help"};
constexpr SwitchSpec VERSION{"-V,--version", "Print version"};
constexpr SwitchSpec SWITCHES[] = {FAST, STATS, QUIET, ASCII, HELP, VERSION, RESERVED_DOMAINS};
constexpr const ValueSpec* VALUES[] = {
    &COUNT,  &OUTPUT,           &NAMES,         &DOMAINS,        &MIN_LENGTH, &MAX_LENGTH,
    &CAPACITY, &FPR,            &WORDLIST_PERCENT, &CACHE_PERCENT, &MARKOV_PERCENT, &SEED,
    &THREADS, &EXCLUDE,         &MEMORY,        &SHARD,          &NAME_MODEL, &FORMAT,
    &TABLE,  &POSTGRES};

// "--count" of "-c,--count".
std::string_view long_form(std::string_view names) { return names.substr(names.find("--")); }
// 'c' of "-c,--count"; none when the option has no short form.
std::optional<char> short_letter(std::string_view names) {
  if (names.starts_with("--")) return std::nullopt;
  return names[1];
}

// One value option as declared in CLI11: its text (the given value or the default text) and
// whether it was given.
struct ValueOption {
  // CLI11 keeps the address of `text`, so a ValueOption stays where it was made.
  explicit ValueOption(const ValueSpec& s) : decl(&s), text(s.default_text ? s.default_text : "") {}
  ValueOption(const ValueOption&) = delete;
  ValueOption& operator=(const ValueOption&) = delete;

  const ValueSpec* decl;
  std::string text;
  CLI::Option* option = nullptr;

  bool given() const { return option->count() > 0; }
  // "--count <COUNT>", the form error messages name the option by.
  std::string display() const {
    return std::string(long_form(decl->names)) + " <" + decl->value_name + ">";
  }
};

std::string usage_error(std::string_view message) {
  return "error: " + std::string(message) + "\n\n" + HELP_HINT + "\n";
}

std::string invalid_value(const ValueOption& value, std::string_view reason) {
  return usage_error("invalid value '" + value.text + "' for '" + value.display() +
                     "': " + std::string(reason));
}

// One optional "+", then ASCII digits in base 10 only; the reason on failure.
std::optional<std::string> parse_unsigned(std::string_view text, std::uint64_t& out) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return "a number needs at least one digit";
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 10);
  if (ec == std::errc::result_out_of_range) {
    return "number too large (at most 18446744073709551615)";
  }
  if (ec != std::errc() || end != text.data() + text.size()) {
    return "not an unsigned decimal integer";
  }
  return std::nullopt;
}

// A byte count: decimal digits (an optional leading "+") and an optional K, M, G or T (powers of 1024), with an optional
// B after it ("4G", "500MB", "1073741824").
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
      case 'K': case 'k': shift = 10; break;
      case 'M': case 'm': shift = 20; break;
      case 'G': case 'g': shift = 30; break;
      case 'T': case 't': shift = 40; break;
      default: return "the unit must be K, M, G or T";
    }
  } else if (!unit.empty()) {
    return "the unit must be K, M, G or T";
  }
  if (shift != 0 && number > (UINT64_MAX >> shift)) return "size too large";
  out = number << shift;
  if (out == 0) return "the budget must be above 0";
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
  if (n == 0) return "the number of shards must be at least 1";
  if (k >= n) return "the shard index must be below the number of shards";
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

// CLI11 lets a switch take "--fast=true", "--fast=" and "--fast={}" even with flag overrides
// disabled, so switch values are caught here first. Only arguments in option position count:
// the value of a preceding option (`-o --fast=x`) is a value like any other.
std::optional<std::string> find_switch_value(const std::vector<std::string>& argv) {
  auto takes_value = [](std::string_view arg) {
    for (const ValueSpec* decl : VALUES) {
      if (arg == long_form(decl->names)) return true;
    }
    return false;
  };
  enum class Short { Value, Switch, Unknown };
  auto short_kind = [](char letter) {
    for (const ValueSpec* decl : VALUES) {
      if (short_letter(decl->names) == letter) return Short::Value;
    }
    for (const SwitchSpec& decl : SWITCHES) {
      if (short_letter(decl.names) == letter) return Short::Switch;
    }
    return Short::Unknown;
  };
  bool value_expected = false;
  for (const std::string& arg : argv) {
    if (value_expected) {
      value_expected = false;
      continue;
    }
    if (arg == "--") break;
    if (arg.starts_with("--")) {
      if (takes_value(arg)) {
        value_expected = true;
        continue;
      }
      const auto eq = arg.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = arg.substr(0, eq);
      for (const SwitchSpec& decl : SWITCHES) {
        if (long_form(decl.names) == name) {
          return usage_error("unexpected value '" + arg.substr(eq + 1) + "' for '" + name +
                             "' found; no more were expected");
        }
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A cluster of short switches may end in a short option that takes the next argument.
      for (std::size_t i = 1; i < arg.size(); ++i) {
        const Short kind = short_kind(arg[i]);
        if (kind == Short::Switch) continue;
        value_expected = kind == Short::Value && i + 1 == arg.size();
        break;
      }
    }
  }
  return std::nullopt;
}

// Whether `arg` is one of this program's own option names: "--stats", "--count=5" or "-q".
bool is_own_option(std::string_view arg) {
  auto matches = [arg](const char* names) {
    const std::string_view long_name = long_form(names);
    if (arg == long_name) return true;
    if (arg.starts_with(long_name) && arg.size() > long_name.size() &&
        arg[long_name.size()] == '=') {
      return true;
    }
    const std::optional<char> letter = short_letter(names);
    return letter && arg.size() == 2 && arg[0] == '-' && arg[1] == *letter;
  };
  for (const ValueSpec* decl : VALUES) {
    if (matches(decl->names)) return true;
  }
  for (const SwitchSpec& decl : SWITCHES) {
    if (matches(decl.names)) return true;
  }
  return false;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The long option nearest to an unknown "--name" (within two edits), if any.
std::optional<std::string_view> similar_option(std::string_view arg) {
  const std::string_view name = arg.substr(0, arg.find('='));
  std::optional<std::string_view> best;
  std::size_t best_distance = 3;
  auto consider = [&](const char* names) {
    const std::string_view candidate = long_form(names);
    const std::size_t distance = edit_distance(name, candidate);
    if (distance < best_distance) {
      best_distance = distance;
      best = candidate;
    }
  };
  for (const ValueSpec* decl : VALUES) consider(decl->names);
  for (const SwitchSpec& decl : SWITCHES) consider(decl.names);
  return best;
}

// "words" or "letters"; a near miss (another case, or within three edits) gets a hint.
std::optional<std::string> parse_name_model(std::string_view text, NameModel& out) {
  constexpr std::pair<std::string_view, NameModel> MODELS[] = {{"words", NameModel::Words},
                                                               {"letters", NameModel::Letters}};
  for (const auto& [name, model] : MODELS) {
    if (text == name) {
      out = model;
      return std::nullopt;
    }
  }
  std::string lower(text);
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  std::string reason = "expected 'words' or 'letters'";
  std::optional<std::string_view> best;
  std::size_t best_distance = 4;
  for (const auto& model : MODELS) {
    const std::size_t distance = edit_distance(lower, model.first);
    if (distance < best_distance) {
      best_distance = distance;
      best = model.first;
    }
  }
  if (best) reason += "\n\n  tip: a similar value exists: '" + std::string(*best) + "'";
  return reason;
}

// Walks the arguments as the parser will and reports, before it runs: a value option whose
// value is one of this program's own option names (`-o --stats` is a forgotten file name far
// more often than a file called "--stats"; `--output=--stats` still names one), and every
// argument that is not an option, in the order given, with a hint for a misspelt option.
std::optional<std::string> find_misplaced_arguments(const std::vector<std::string>& argv) {
  std::vector<std::string> unexpected;
  std::optional<std::string_view> hint;
  const ValueSpec* awaiting = nullptr;  // the option whose value comes next
  bool only_values = false;             // after "--"
  bool asks_help = false;
  auto value_option = [](std::string_view arg) -> const ValueSpec* {
    for (const ValueSpec* decl : VALUES) {
      if (arg == long_form(decl->names)) return decl;
    }
    return nullptr;
  };
  auto known_long = [](std::string_view name) {
    for (const ValueSpec* decl : VALUES) {
      if (name == long_form(decl->names)) return true;
    }
    for (const SwitchSpec& decl : SWITCHES) {
      if (name == long_form(decl.names)) return true;
    }
    return false;
  };
  for (const std::string& arg : argv) {
    if (awaiting != nullptr) {
      const ValueSpec& decl = *std::exchange(awaiting, nullptr);
      if (is_own_option(arg)) {
        const std::string_view option = long_form(decl.names);
        const std::string spelled = std::string(option) + "=" + arg;
        return usage_error(std::string(option) + ": 1 required " + decl.value_name + " missing: '" +
                           arg + "' is an option, not a value (give such a value as " + spelled +
                           ")");
      }
      continue;
    }
    if (!only_values && (arg == "--help" || arg == "--version")) asks_help = true;
    if (only_values || arg == "-" || !arg.starts_with('-')) {
      unexpected.push_back(arg);
    } else if (arg == "--") {
      only_values = true;
    } else if (arg.starts_with("--")) {
      const std::string_view name = std::string_view(arg).substr(0, arg.find('='));
      if (!known_long(name)) {
        unexpected.push_back(arg);
        if (!hint) hint = similar_option(arg);
      } else if (name == arg) {
        awaiting = value_option(arg);
      }
    } else {
      // A cluster of short switches may end in a short option that takes the next argument.
      for (std::size_t i = 1; i < arg.size(); ++i) {
        const ValueSpec* value = nullptr;
        bool is_switch = false;
        for (const ValueSpec* decl : VALUES) {
          if (short_letter(decl->names) == arg[i]) value = decl;
        }
        for (const SwitchSpec& decl : SWITCHES) {
          if (short_letter(decl.names) == arg[i]) is_switch = true;
        }
        if (is_switch) {
          asks_help = asks_help || arg[i] == 'h' || arg[i] == 'V';
          continue;
        }
        if (value == nullptr) unexpected.push_back(arg);
        if (value != nullptr && i + 1 == arg.size()) awaiting = value;
        break;
      }
    }
  }
  // Help and version win over stray arguments, as they do in the parser itself.
  if (unexpected.empty() || asks_help) return std::nullopt;
  std::string message = unexpected.size() == 1 ? "The following argument was not expected:"
                                               : "The following arguments were not expected:";
  for (const std::string& arg : unexpected) message += " " + arg;
  if (hint) message += "\n\n  tip: a similar option exists: '" + std::string(*hint) + "'";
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

  if (auto error = find_switch_value(argv)) return usage(std::move(*error));
  if (auto error = find_misplaced_arguments(argv)) return usage(std::move(*error));

  CLI::App app{ABOUT, "corvane"};
  app.formatter(std::make_shared<HelpFormatter>());
  // Re-added after the options so that help lists them last.
  app.set_help_flag();

  ValueOption count{COUNT}, output{OUTPUT}, names{NAMES}, domains{DOMAINS};
  ValueOption min_length{MIN_LENGTH}, max_length{MAX_LENGTH}, capacity{CAPACITY}, fpr{FPR};
  ValueOption wordlist_percent{WORDLIST_PERCENT}, cache_percent{CACHE_PERCENT},
      markov_percent{MARKOV_PERCENT};
  ValueOption seed{SEED}, threads{THREADS}, memory{MEMORY}, shard{SHARD};
  ValueOption name_model{NAME_MODEL};
  ValueOption format{FORMAT}, table{TABLE}, postgres{POSTGRES};
  bool reserved_domains = false;
  std::vector<std::string> exclude;
  bool fast = false;
  bool stats = false;
  bool quiet = false;
  bool ascii = false;
  auto add_switch = [&app](const SwitchSpec& decl, bool& flag) {
    app.add_flag(decl.names, flag, decl.help)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
        ->disable_flag_override();
  };
  auto add_value_option = [&app](ValueOption& value) {
    const ValueSpec& decl = *value.decl;
    value.option = app.add_option(decl.names, value.text, decl.help)
                       ->type_name(decl.value_name)
                       ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    if (decl.default_text) value.option->default_str(decl.default_text);
  };
  for (ValueOption* value :
       {&count, &output, &names, &domains, &min_length, &max_length, &capacity, &fpr}) {
    add_value_option(*value);
  }
  add_switch(FAST, fast);
  for (ValueOption* value : {&wordlist_percent, &cache_percent, &markov_percent, &seed, &threads}) {
    add_value_option(*value);
  }
  // The one option that may be given more than once: each occurrence names one file.
  app.add_option(EXCLUDE.names, exclude, EXCLUDE.help)
      ->type_name(EXCLUDE.value_name)
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  add_value_option(memory);
  add_value_option(shard);
  add_value_option(name_model);
  add_value_option(format);
  add_value_option(table);
  add_value_option(postgres);
  add_switch(RESERVED_DOMAINS, reserved_domains);
  add_switch(STATS, stats);
  add_switch(QUIET, quiet);
  add_switch(ASCII, ascii);
  app.set_help_flag(HELP.names, HELP.help);
  app.set_version_flag(VERSION.names, std::string(VERSION_LINE), VERSION.help)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);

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

  // Converted in the order of the option table, so the first bad value in that order is
  // the one reported.
  Args& args = outcome.args;
  auto unsigned_field = [](const ValueOption& value, std::uint64_t& field) {
    return parse_unsigned(value.text, field);
  };
  auto path_field = [](const ValueOption& value, std::optional<std::string>& field) {
    if (!value.given()) return std::optional<std::string>();
    if (value.text.empty()) return std::optional<std::string>("a path must not be empty");
    field = value.text;
    return std::optional<std::string>();
  };
  auto optional_unsigned_field = [](const ValueOption& value,
                                    std::optional<std::uint64_t>& field) {
    if (!value.given()) return std::optional<std::string>();
    std::uint64_t number = 0;
    auto reason = parse_unsigned(value.text, number);
    if (!reason) field = number;
    return reason;
  };
  auto percent_field = [](const ValueOption& value, std::optional<std::uint8_t>& field) {
    if (!value.given()) return std::optional<std::string>();
    std::uint8_t percent = 0;
    auto reason = parse_percent(value.text, percent);
    if (!reason) field = percent;
    return reason;
  };
  auto memory_field = [](const ValueOption& value, std::optional<std::uint64_t>& field) {
    if (!value.given()) return std::optional<std::string>();
    std::uint64_t bytes = 0;
    auto reason = parse_size(value.text, bytes);
    if (!reason) field = bytes;
    return reason;
  };
  auto shard_field = [](const ValueOption& value, std::optional<ShardSpec>& field) {
    if (!value.given()) return std::optional<std::string>();
    ShardSpec parsed;
    auto reason = parse_shard(value.text, parsed);
    if (!reason) field = parsed;
    return reason;
  };
  // Any text: an empty connection string leaves everything to libpq's defaults.
  auto text_field = [](const ValueOption& value, std::optional<std::string>& field) {
    if (value.given()) field = value.text;
    return std::optional<std::string>();
  };
  auto format_field = [](const ValueOption& value, OutputFormat& field) {
    const auto parsed = parse_output_format(value.text);
    if (!parsed) return std::optional<std::string>("the format must be text, csv, jsonl or sql");
    field = *parsed;
    return std::optional<std::string>();
  };
  auto table_field = [](const ValueOption& value, std::string& field) {
    auto reason = check_table_name(value.text);
    if (!reason) field = value.text;
    return reason;
  };
  const std::pair<const ValueOption*, std::optional<std::string>> conversions[] = {
      {&count, unsigned_field(count, args.count)},
      {&output, path_field(output, args.output)},
      {&names, path_field(names, args.names)},
      {&domains, path_field(domains, args.domains)},
      {&min_length, unsigned_field(min_length, args.min_length)},
      {&max_length, unsigned_field(max_length, args.max_length)},
      {&capacity, unsigned_field(capacity, args.capacity)},
      {&fpr, parse_rate(fpr.text, args.fpr)},
      {&wordlist_percent, percent_field(wordlist_percent, args.wordlist_percent)},
      {&cache_percent, percent_field(cache_percent, args.cache_percent)},
      {&markov_percent, percent_field(markov_percent, args.markov_percent)},
      {&seed, optional_unsigned_field(seed, args.seed)},
      {&threads, optional_unsigned_field(threads, args.threads)},
      {&memory, memory_field(memory, args.memory)},
      {&shard, shard_field(shard, args.shard)},
      {&name_model, parse_name_model(name_model.text, args.name_model)},
      {&format, format_field(format, args.format)},
      {&table, table_field(table, args.table)},
      {&postgres, text_field(postgres, args.postgres)},
  };
  for (const auto& [value, reason] : conversions) {
    if (reason) return usage(invalid_value(*value, *reason));
  }

  if (args.threads == std::uint64_t{0}) {
    return usage(invalid_value(threads, "at least one thread is needed"));
  }
  for (const std::string& path : exclude) {
    if (path.empty()) {
      return usage(usage_error("invalid value '' for '--exclude <EXCLUDE>': a path must not be "
                               "empty"));
    }
  }
  args.exclude = std::move(exclude);
  args.fast = fast;
  args.stats = stats;
  args.quiet = quiet;
  args.ascii = ascii;
  args.reserved_domains = reserved_domains;
  if (reserved_domains && domains.given()) {
    return usage(
        usage_error("the argument '--reserved-domains' cannot be used with '--domains <DOMAINS>'"));
  }
  if (table.given() && args.format != OutputFormat::Sql && !args.postgres) {
    return usage(
        usage_error("'--table <TABLE>' names the table of '--format sql' or '--postgres'"));
  }
  if (args.postgres && output.given()) {
    return usage(usage_error(
        "the argument '--postgres <CONNINFO>' cannot be used with '--output <OUTPUT>'"));
  }
  if (args.postgres && format.given()) {
    return usage(usage_error(
        "the argument '--postgres <CONNINFO>' cannot be used with '--format <FORMAT>'"));
  }
  // Names the letter models make inside the parallel chunks are in no table a record could
  // show them from.
  if (args.name_model == NameModel::Letters &&
      (args.postgres || args.format != OutputFormat::Text)) {
    return usage(usage_error(
        "'--name-model letters' cannot be used with records ('--format csv', 'jsonl', 'sql' or "
        "'--postgres') yet"));
  }

  // A filter that cannot be sized would fail deep inside the run; these are the user's
  // settings, so they are reported as usage errors before anything is loaded or opened.
  if (args.capacity == 0) {
    return usage(invalid_value(capacity, "the Bloom filter needs a capacity of at least 1"));
  }
  if (!filter_settings_usable(args.capacity, args.fpr)) {
    return usage(invalid_value(fpr, "the false positive rate must lie strictly between 0 and 1"));
  }
  return outcome;
}

Args parse_command_line(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  ParseOutcome outcome = parse_arguments(arguments);
  if (outcome.kind == ParseOutcome::Kind::Run) return std::move(outcome.args);
  // Nothing else can be reported if these writes fail; the exit status still tells.
  const int fd = outcome.kind == ParseOutcome::Kind::UsageError ? STDERR_FILENO : STDOUT_FILENO;
  (void)write_all(fd, outcome.text);
  std::exit(outcome.exit_code());
}

}  // namespace corvane
