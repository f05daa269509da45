#pragma once
// Person records: every address with the first and the last name it was made from, as CSV
// (RFC 4180, with a header line), JSON Lines or multi-row SQL INSERT statements. The fields
// are always `email`, `first_name`, `last_name`, in that order; whatever the names hold, each
// format stays well-formed and a name stays data (quoted and escaped, never SQL).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "generator/addresses/address_list.hpp"
#include "main/io_error.hpp"

namespace corvane {

class Generator;

enum class OutputFormat { Text, Csv, Jsonl, Sql };

// "text", "csv", "jsonl" or "sql".
std::optional<OutputFormat> parse_output_format(std::string_view name);

// A table name as given to --table: one identifier or a schema and one, separated by a full
// stop, each an ASCII letter or underscore followed by letters, digits and underscores, at most
// 63 bytes (PostgreSQL's limit). The reason it is not, if it is not.
std::optional<std::string> check_table_name(std::string_view name);
// The table name with each part in double quotes (so that any reserved word serves and the
// case is kept as given): people -> "people", app.Users -> "app"."Users".
std::string quote_table_name(std::string_view name);

// A field as CSV writes it: quoted, with quotes doubled, when it holds a comma, a quote, a
// backslash, CR or LF, or is empty (so that PostgreSQL reads an empty name as an empty string,
// not as NULL).
void append_csv_field(std::string& out, std::string_view field);
// A JSON string, quotes included; control characters as \uXXXX escapes.
void append_json_string(std::string& out, std::string_view text);
// An SQL string literal: in single quotes, with single quotes doubled (standard SQL, as
// PostgreSQL reads it with standard_conforming_strings on, its default, and SQLite always).
void append_sql_string(std::string& out, std::string_view text);

// Rows per INSERT statement of the SQL format.
inline constexpr std::uint64_t SQL_ROWS_PER_STATEMENT = 1000;

// Writes the records of one output target (a file or standard output) in one format, keeping
// what the target has had so far: whether its header is written and how many rows it holds,
// which SQL needs to group the rows into statements.
class RecordFormat {
 public:
  // `generator` turns the names stored beside the addresses into display names; it must
  // outlive this and still hold the lists the addresses were made from when they are written.
  RecordFormat(OutputFormat format, std::string table, const Generator& generator);

  OutputFormat format() const { return format_; }
  // Text before the first record: the CSV header line; nothing for the other formats.
  std::string header() const;
  // Appends the record of `ref`, the `index`-th of the target (from 0).
  void append(std::string& out, const AddressList& list, const AddressRef& ref,
              std::uint64_t index) const;
  void append(std::string& out, std::string_view email, std::string_view first,
              std::string_view last, std::uint64_t index) const;
  // Text after the last of `rows` records: the end of the last SQL statement.
  std::string footer(std::uint64_t rows) const;

  // The target so far, kept by the writer.
  bool header_written = false;
  std::uint64_t rows = 0;
  // Where the records go instead of the writer's file descriptor (a database table), if set;
  // called with blocks of whole records.
  std::function<std::optional<IoError>(std::string_view)> sink;

 private:
  OutputFormat format_;
  std::string insert_;  // "INSERT INTO ... VALUES\n"
  const Generator& generator_;
};

}  // namespace corvane
