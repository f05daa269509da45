#pragma once
// Whether a run's options can make a run: the one check every face asks (the command line once
// its text is read, the library and the bindings on their typed options), refusing in the
// command line's words. The values of options that take a choice are read here too, so that a
// face that takes them as text ("letters") refuses them as the command line does.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "library/run_options.hpp"
#include "output/io_error.hpp"
#include "output/parquet/codec.hpp"

namespace corvane {

// The text an option's value was given as ("1e-2" for --fpr), for the refusal to quote; none
// when the value was not given as text, and the refusal then writes the value itself.
using GivenText = std::function<std::optional<std::string>(std::string_view long_name)>;

// Nothing when the options can make a run (its choices then read into `options.resolved`);
// else an error of code InvalidArgument whose message
// reads "invalid value '0' for '--capacity <CAPACITY>': ..." or names the options that cannot
// go together.
std::optional<IoError> check_options(RunOptions& options, const GivenText& given = {});

// "invalid value 'TEXT' for 'DISPLAY': REASON", DISPLAY being "--fpr <FPR>".
std::string invalid_value_message(std::string_view display, std::string_view text,
                                  std::string_view reason);

// The edits (insertions, deletions, substitutions) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The values of the options that take a choice; the reason when `text` is none of them, with
// a hint of a near miss ("expected 'words' or 'letters'\n\n  tip: a similar value exists: ...").
using Reason = std::optional<std::string>;
Reason parse_name_model(std::string_view text, NameModel& out);
Reason parse_distinct(std::string_view text, DistinctRule& out);
Reason parse_format(std::string_view text, std::string& out);
Reason parse_table(std::string_view text, std::string& out);
Reason parse_sql_dialect(std::string_view text, SqlDialect& out);
Reason parse_compression(std::string_view text, parquet::Codec& out);

}  // namespace corvane
