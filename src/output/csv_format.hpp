#pragma once
// Records as CSV (RFC 4180) with a header line: email,first_name,last_name.

#include <memory>
#include <string>
#include <string_view>

#include "output/format.hpp"

namespace corvane {

std::unique_ptr<Format> make_csv_format(const FormatOptions& options);

// A field as CSV writes it: quoted, with quotes doubled, when it holds a comma, a quote, a
// backslash, CR or LF, is empty (so that PostgreSQL reads an empty name as an empty string, not
// as NULL), or reads NULL or \N in any ASCII case (so that MySQL's and MariaDB's LOAD DATA read
// it as text, not as NULL).
void append_csv_field(std::string& out, std::string_view field);

}  // namespace corvane
