#pragma once
// Records as multi-row SQL INSERT statements into the --table table, at most
// SQL_ROWS_PER_STATEMENT rows each, in standard SQL.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "output/format.hpp"

namespace corvane {

// Rows per INSERT statement.
inline constexpr std::uint64_t SQL_ROWS_PER_STATEMENT = 1000;

std::unique_ptr<Format> make_sql_format(const FormatOptions& options);

// An SQL string literal: in single quotes, with single quotes doubled (standard SQL, as
// PostgreSQL reads it with standard_conforming_strings on, its default, and SQLite always).
void append_sql_string(std::string& out, std::string_view text);

}  // namespace corvane
