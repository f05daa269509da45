#pragma once
// Every option of the program, in the order of the help screen: how the command line spells
// and shows it, how its text reads, and the field of the run's options record it fills. The
// command line's rows and help follow from this table; so do the faces that take options by
// name (the Python module's keywords, the Node.js package's properties): they take the rows
// that fill a field of corvane::Options, by the long name's words ("min_length"). A new
// option is a field of Options (or of RunOptions, for the command line's own), a row here,
// and a line in the Python stubs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "library/run_options.hpp"

namespace corvane {

using Reason = std::optional<std::string>;

enum class OptionKind {
  Switch,
  Value,   // exactly one value; giving the option twice is an error
  Values,  // one value per occurrence, as often as wanted
  Help,
  Version,
};

// Fills an option's field from its text and whether it was given: a switch is called once
// (no text, `given` says whether it was set), a value option once (its default text when not
// given), a repeatable option once per occurrence.
using Convert = Reason (*)(std::string_view text, bool given, RunOptions& args);
// Called like a Convert once every option is converted, for a refusal that must come after
// every malformed value, wherever that stands on the command line.
using Check = Reason (*)(std::string_view text, bool given, const RunOptions& args);

// The field of corvane::Options a face sets by the option's name; none for the command line's
// own options (the count, the output, ...) and for those whose text fills several (--shard).
using FaceField =
    std::variant<std::monostate, bool Options::*, std::uint64_t Options::*,
                 std::optional<std::uint64_t> Options::*, std::optional<std::uint8_t> Options::*,
                 double Options::*, std::string Options::*, std::optional<std::string> Options::*>;

// One option: how it is spelt and shown in the help screen, how its text becomes its field,
// and the field a face sets by name.
struct OptionRow {
  const char* names;                   // as CLI11 takes them: "-c,--count" or "--fpr"
  const char* value_name = nullptr;    // "COUNT" in "--count <COUNT>"; none for switches
  const char* help = "";               // the help screen's text
  const char* default_text = nullptr;  // shown as "[default: ...]" and parsed when not given
  OptionKind kind = OptionKind::Value;
  Convert convert = nullptr;  // none for help and version
  Check check = nullptr;
  FaceField face{};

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
  // "--count <COUNT>" ("--fast" for a switch), the form error messages name the option by.
  std::string display() const {
    if (value_name == nullptr) return std::string(long_name());
    return std::string(long_name()) + " <" + value_name + ">";
  }
  // "min_length" of "--min-length": the name faces take it by.
  std::string face_name() const;
};

std::span<const OptionRow> option_rows();
// The row of a long name ("--count"), or of a short letter; none when no option has it.
const OptionRow* find_long(std::string_view name);
const OptionRow* find_short(char letter);
// The row of a long name the code itself spells; never an unknown one.
std::size_t index_of(std::string_view name);
// The row a face takes by `name` ("min_length"); none when no face takes such an option.
const OptionRow* find_face(std::string_view name);

// One optional "+", then ASCII digits in base 10 only; the reason on failure, with the plain
// decimal form of a whole number written otherwise.
Reason parse_unsigned(std::string_view text, std::uint64_t& out);
Reason parse_path(std::string_view text, std::string& out);
// The whole number that a text this program does not take as one still means, written in plain
// decimal ("1e6" is "1000000"); none when it means no whole number that fits 64 bits.
std::optional<std::string> plain_decimal(std::string_view text);

}  // namespace corvane
