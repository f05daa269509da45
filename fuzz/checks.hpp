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
// Person records written by the real formats and read back by parsers that are not theirs.
// The first byte chooses the format (among format_rows()); the second ASCII mode, the letter
// models, an empty length range (numbered `user` addresses, which show no names), the
// number of generated records and whether the rows run past one SQL statement. The first line
// after them is the table name (empty: "people"; an input whose table name check_table_name
// refuses is skipped when the format writes the table); the rest is a names list, loaded by
// load_names and turned into display names by a Generator that carries them. The block
// written (header, the generated records, a record for every first and last name of the list,
// footer) must read back byte for byte: CSV by an RFC 4180 reader, JSON Lines by nlohmann-json,
// SQL by SQLite, the plain text line by line.
Problems check_records(Bytes input);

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

// One record as written: the address and the display names beside it.
struct PersonRecord {
  std::string email;
  std::string first_name;
  std::string last_name;
};
// A display name (NameCleaner::display): valid UTF-8 without control characters; printable
// ASCII in ASCII mode.
std::optional<std::string> display_name_problem(std::string_view display, bool ascii);
// CSV output (header line and records) read back by a strict RFC 4180 reader, each record
// ended by a line feed: a quote in an unquoted field, anything but a comma or a line feed
// after a closing quote, a quoted field left open, a bare carriage return or a last record
// without its line feed is a problem, and so is an empty field written without quotes (which
// PostgreSQL's COPY reads as NULL). Then the records must be `expected`.
std::optional<std::string> csv_problem(std::string_view written,
                                       const std::vector<PersonRecord>& expected);
// JSON Lines output: each line one JSON object, parsed strictly (valid UTF-8, no raw control
// characters, nothing after the object), with the keys email, first_name and last_name in that
// order, once each, holding strings; the records must be `expected`.
std::optional<std::string> jsonl_problem(std::string_view written,
                                         const std::vector<PersonRecord>& expected);
// SQL output run by SQLite in an in-memory database holding `table` (a schema-qualified name's
// schema attached as a database of its own, and a table of the same name in temp, which SQLite
// searches first, to catch an insert that leaves the schema out), where only inserts into that
// table are allowed: every statement must run, one for each SQL_ROWS_PER_STATEMENT rows, and
// the table must then hold `expected`, as text, in order.
std::optional<std::string> sql_problem(std::string_view written, std::string_view table,
                                       const std::vector<PersonRecord>& expected);

// SQL of the MySQL dialect read back by the rules of MySQL's manual, without a server (the
// MariaDB tests load it into a real one): `SET NAMES utf8mb4;` first, then INSERT statements
// into `table` with backquoted identifiers (a backquote doubled within), one for each
// SQL_ROWS_PER_STATEMENT rows, each row three string literals in single quotes where `''` is
// a quote and a backslash escapes the next byte (\0 NUL, \b, \n, \r, \t, \Z 0x1A; \% and \_
// keep their backslash; any other byte stands for itself). The rows must be `expected`.
std::optional<std::string> mysql_problem(std::string_view written, std::string_view table,
                                         const std::vector<PersonRecord>& expected);

// Prints the problems to standard error and aborts when there are any, so that libFuzzer
// keeps the input as a crash.
void abort_on_problems(const Problems& problems, Bytes input);

}  // namespace corvane::fuzz
