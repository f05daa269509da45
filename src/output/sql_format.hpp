#pragma once
// Records as multi-row SQL INSERT statements into the --table table, at most
// SQL_ROWS_PER_STATEMENT rows each, in one of two dialects (--sql-dialect):
// - standard: double-quoted identifiers and standard string literals, as PostgreSQL (with
//   standard_conforming_strings on, its default) and SQLite read them;
// - mysql: backquoted identifiers, string literals with backslash escapes and a leading
//   `SET NAMES utf8mb4;`, as MySQL and MariaDB read them under their default sql_mode (neither
//   ANSI_QUOTES nor NO_BACKSLASH_ESCAPES). Either way every name reads back as the same bytes.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "output/format.hpp"

namespace corvane {

// Rows per INSERT statement.
inline constexpr std::uint64_t SQL_ROWS_PER_STATEMENT = 1000;

std::unique_ptr<Format> make_sql_format(const FormatOptions& options);

// The dialects by the name --sql-dialect takes, in the order --help lists them.
struct SqlDialectRow {
  std::string_view name;
  SqlDialect dialect;
};
std::span<const SqlDialectRow> sql_dialect_rows();
// The dialect of `name`, if it is a dialect's.
std::optional<SqlDialect> find_sql_dialect(std::string_view name);

// An SQL string literal in single quotes. Standard: single quotes doubled. MySQL: backslash and
// single quote escaped with a backslash, and NUL, LF, CR and Control-Z (end of file to
// `mysql < file` on Windows) written as \0, \n, \r and \Z, so each row stays one plain line.
void append_sql_string(std::string& out, std::string_view text,
                       SqlDialect dialect = SqlDialect::Standard);

}  // namespace corvane
