#include "output/sql_format.hpp"

#include <fmt/format.h>

#include <cstring>

#include "output/table_name.hpp"

namespace corvane {

namespace {

// Writes `text` as a string literal at `at`, which has room for twice its size and two
// quotes; returns the end.
char* put_string(char* at, std::string_view text) {
  *at++ = '\'';
  for (const char c : text) {
    if (c == '\'') *at++ = '\'';
    *at++ = c;
  }
  *at++ = '\'';
  return at;
}

char* put_text(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

class SqlFormat final : public PersonFormat {
 public:
  explicit SqlFormat(const FormatOptions& options)
      : insert_(fmt::format("INSERT INTO {} (email, first_name, last_name) VALUES\n",
                            quote_table_name(options.table))) {}

  void append_record(std::string& out, std::string_view email, std::string_view first,
                     std::string_view last, std::uint64_t row) const override {
    const std::size_t start = out.size();
    out.resize(start + 2 * (email.size() + first.size() + last.size()) + insert_.size() + 16);
    char* at = out.data() + start;
    // Each statement's rows are separated by commas; the statement before ends here.
    if (row % SQL_ROWS_PER_STATEMENT == 0) {
      if (row != 0) at = put_text(at, ";\n");
      at = put_text(at, insert_);
    } else {
      at = put_text(at, ",\n");
    }
    *at++ = '(';
    at = put_string(at, email);
    at = put_text(at, ", ");
    at = put_string(at, first);
    at = put_text(at, ", ");
    at = put_string(at, last);
    *at++ = ')';
    out.resize(static_cast<std::size_t>(at - out.data()));
  }

  std::string footer(std::uint64_t rows) const override { return rows != 0 ? ";\n" : ""; }

 private:
  std::string insert_;  // "INSERT INTO ... VALUES\n"
};

}  // namespace

std::unique_ptr<Format> make_sql_format(const FormatOptions& options) {
  return std::make_unique<SqlFormat>(options);
}

void append_sql_string(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.resize(start + 2 * text.size() + 2);
  out.resize(static_cast<std::size_t>(put_string(out.data() + start, text) - out.data()));
}

}  // namespace corvane
