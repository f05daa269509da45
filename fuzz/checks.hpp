#pragma once
// The checks behind the fuzz targets, shared with the corpus replay in the test suite. Each
// `check_*` runs one input through a part of the program that reads user input and returns
// the invariants it saw broken, empty when all held. The sanitizers report memory and
// undefined-behaviour faults on top of that. Every check is deterministic for its input: the
// random draws come from a generator seeded with the input's bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/cli.hpp"

namespace corvane::fuzz {

using Bytes = std::span<const std::uint8_t>;
using Problems = std::vector<std::string>;

// The input cut at every `separator`; an empty input has no pieces, a trailing separator
// leaves an empty last piece.
std::vector<std::string> split_input(Bytes input, char separator);

// load_names and load_domains (both host forms) on the input as a file: each agrees with a
// line-by-line reading of the same bytes, counts what it left out, and every entry passes
// `list_entry_problem`.
Problems check_lists(Bytes input);
// The input's lines as a names list: split_sentences, MarkovNameModel::train and generate,
// NameCache::build.
Problems check_markov(Bytes input);
// split_names on the input's lines; a small input also builds a Generator (its first bytes
// choose the settings, ASCII mode among them; lines starting with '@' are domains) and draws
// addresses from it, whose user parts must be lower-case dot-atoms.
Problems check_names(Bytes input);
// parse_arguments on the input cut at NUL bytes.
Problems check_cli(Bytes input);

// The single-value invariants the checks above are made of, exposed so that the test suite
// can show each one rejects a bad value.

// A list entry: non-empty, valid UTF-8, no white space at either end, no line feed, not a
// comment; a domain is also shaped like a host name (lower case, a full stop, labels of 1 to 63
// bytes without a hyphen at either end, ASCII only as letters, digits and hyphens, a top-level
// label that ends in a letter) and short enough for an address.
std::optional<std::string> list_entry_problem(std::string_view entry, bool domain);
// The sentences split_sentences returned for `corpus`: views into it, in order, non-empty,
// trimmed, separated by white space alone, and every sentence but the last ends in a mark
// and closing characters.
std::optional<std::string> sentences_problem(std::string_view corpus,
                                             const std::vector<std::string_view>& sentences);
// A parse outcome: one of the four kinds, the matching exit code and text, usable settings.
std::optional<std::string> outcome_problem(const ParseOutcome& outcome);

// Prints the problems to standard error and aborts when there are any, so that libFuzzer
// keeps the input as a crash.
void abort_on_problems(const Problems& problems, Bytes input);

}  // namespace corvane::fuzz
