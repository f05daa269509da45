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

#include "generator/base/unicode_text.hpp"
#include "library/option_check.hpp"
#include "library/option_table.hpp"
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
    for (const OptionRow& option : option_rows()) {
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

namespace {

// What CLI11 stores for each row of the option table. It keeps the addresses of these members,
// so the list stays where it is made.
struct Stored {
  std::string text;                // Value: the given value or the default text
  std::vector<std::string> texts;  // Values: each value given, in order
  bool flag = false;               // Switch
  CLI::Option* option = nullptr;

  bool given() const { return option->count() > 0; }
};

// The table's rows as CLI11's options, each stored as text in `stored`.
void add_options(CLI::App& app, std::span<const OptionRow> rows, std::vector<Stored>& stored) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const OptionRow& row = rows[i];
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
}

// Lets CLI11 read the arguments; the outcome when they ask for help or the version, or are
// malformed, none when the options are to be converted.
std::optional<ParseOutcome> read_arguments(CLI::App& app, const std::vector<std::string>& argv) {
  // CLI11's vector form of parse takes the arguments last first (it pops each one off the
  // back), so the vector handed to it must be reversed.
  std::vector<std::string> reversed(argv.rbegin(), argv.rend());
  ParseOutcome outcome;
  try {
    app.parse(reversed);
    return std::nullopt;
  } catch (const CLI::CallForHelp&) {
    outcome.kind = ParseOutcome::Kind::Help;
    outcome.text = app.help();
  } catch (const CLI::CallForVersion& e) {
    outcome.kind = ParseOutcome::Kind::Version;
    outcome.text = std::string(e.what()) + "\n";
  } catch (const CLI::ParseError& e) {
    // CLI11's exit codes (104, 109, 114, ...) all mean a usage error here.
    outcome.kind = ParseOutcome::Kind::UsageError;
    outcome.text = usage_error(e.what());
  }
  return outcome;
}

// The (text, given) pairs a row's converter and check are called with, as Convert says.
std::vector<std::pair<std::string_view, bool>> occurrences(const OptionRow& row, const Stored& s) {
  std::vector<std::pair<std::string_view, bool>> list;
  switch (row.kind) {
    case OptionKind::Switch:
      list.emplace_back("", s.flag);
      break;
    case OptionKind::Value:
      list.emplace_back(s.text, s.given());
      break;
    case OptionKind::Values:
      for (const std::string& text : s.texts) list.emplace_back(text, true);
      break;
    case OptionKind::Help:
    case OptionKind::Version:
      break;
  }
  return list;
}

// Every value converted into `args` before any is checked again, each pass in table order,
// so that the first bad value in table order is the one reported; its usage error.
std::optional<std::string> convert_values(std::span<const OptionRow> rows,
                                          const std::vector<Stored>& stored, Args& args) {
  for (const bool checking : {false, true}) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const OptionRow& row = rows[i];
      for (const auto& [text, is_given] : occurrences(row, stored[i])) {
        Reason reason;
        if (!checking && row.convert) reason = row.convert(text, is_given, args);
        if (checking && row.check) reason = row.check(text, is_given, args);
        if (reason) return invalid_value(row, text, *reason);
      }
    }
  }
  return std::nullopt;
}

// Options given that the format or the target leave without meaning: a record cannot tell
// them from their defaults, so the command line, which knows what was typed, refuses them.
std::optional<std::string> find_options_without_meaning(const std::vector<Stored>& stored,
                                                        const Args& args) {
  auto given = [&stored](std::string_view long_name) {
    return stored[index_of(long_name)].given();
  };
  if (given("--table") && !find_format(args.format)->uses_table && !args.postgres) {
    return usage_error("'--table <TABLE>' names the table of '--format sql' or '--postgres'");
  }
  if (given("--sql-dialect") && !find_format(args.format)->uses_sql_dialect) {
    return usage_error("'--sql-dialect <SQL_DIALECT>' is the dialect of '--format sql'");
  }
  if (args.postgres && given("--format")) {
    return usage_error(
        "the argument '--postgres <CONNINFO>' cannot be used with '--format <FORMAT>'");
  }
  return std::nullopt;
}

}  // namespace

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
  const std::span<const OptionRow> rows = option_rows();
  std::vector<Stored> stored(rows.size());
  add_options(app, rows, stored);
  if (auto answered = read_arguments(app, argv)) return std::move(*answered);

  Args& args = outcome.args;
  if (auto error = convert_values(rows, stored, args)) return usage(std::move(*error));
  if (auto error = find_options_without_meaning(stored, args)) return usage(std::move(*error));
  // The rest is the core's: the same check every face's options meet, quoting what was typed.
  const GivenText typed = [&stored,
                           rows](std::string_view long_name) -> std::optional<std::string> {
    const std::size_t i = index_of(long_name);
    if (!stored[i].given() || rows[i].kind != OptionKind::Value) return std::nullopt;
    return stored[i].text;
  };
  if (auto error = check_options(args, typed)) return usage(usage_error(error->message));
  return outcome;
}

}  // namespace corvane
