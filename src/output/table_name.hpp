#pragma once
// The name of the table that SQL records and --postgres load into.

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// A table name as given to --table: one identifier or a schema and one, separated by a full
// stop, each an ASCII letter or underscore followed by letters, digits and underscores, at most
// 63 bytes (PostgreSQL's limit). The reason it is not, if it is not.
std::optional<std::string> check_table_name(std::string_view name);
// The table name with each part in double quotes (so that any reserved word serves and the
// case is kept as given): people -> "people", app.Users -> "app"."Users". MySQL and MariaDB
// take backquotes instead (double quotes only with ANSI_QUOTES): `quote` '`' gives `app`.`Users`.
std::string quote_table_name(std::string_view name, char quote = '"');

}  // namespace corvane
