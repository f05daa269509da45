#include "output/sql_format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "output/table_name.hpp"

namespace corvane {

namespace {

constexpr SqlDialectRow DIALECTS[] = {
    {"standard", SqlDialect::Standard},
    {"mysql", SqlDialect::Mysql},
};

// The letter after the backslash for each byte MySQL's literals escape; 0 for the others.
constexpr std::array<char, 256> MYSQL_ESCAPES = [] {
  std::array<char, 256> escapes{};
  escapes['\\'] = '\\';
  escapes['\''] = '\'';
  escapes['\0'] = '0';
  escapes['\n'] = 'n';
  escapes['\r'] = 'r';
  escapes[0x1A] = 'Z';
  return escapes;
}();

// Writes `text` as a string literal of `D` at `at`, which has room for twice its size and two
// quotes; returns the end.
template <SqlDialect D>
char* put_string(char* at, std::string_view text) {
  *at++ = '\'';
  for (const char c : text) {
    if constexpr (D == SqlDialect::Standard) {
      if (c == '\'') *at++ = '\'';
      *at++ = c;
    } else {
      const char escape = MYSQL_ESCAPES[static_cast<unsigned char>(c)];
      if (escape != 0) {
        *at++ = '\\';
        *at++ = escape;
      } else {
        *at++ = c;
      }
    }
  }
  *at++ = '\'';
  return at;
}

char* put_text(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// One class per dialect, so that the per-byte loop has no dialect to look at.
template <SqlDialect D>
class SqlFormat final : public PersonFormat {
 public:
  explicit SqlFormat(const FormatOptions& options)
      : insert_(fmt::format("INSERT INTO {} ({}email, first_name, last_name) VALUES\n",
                            quote_table_name(options.table, D == SqlDialect::Mysql ? '`' : '"'),
                            options.with_original ? "original, " : "")),
        with_original_(options.with_original) {}

  // The server reads the statements in the character set the client names, often latin1 or
  // utf8mb3 (MySQL's utf8), in which four-byte characters such as emoji cannot arrive.
  std::string header() const override {
    return D == SqlDialect::Mysql ? "SET NAMES utf8mb4;\n" : "";
  }

  using PersonFormat::append_record;
  void append_record(std::string& out, const PersonRecord& record,
                     std::uint64_t row) const override {
    const std::size_t start = out.size();
    out.resize(start +
               2 * (record.original.size() + record.email.size() + record.first.size() +
                    record.last.size()) +
               insert_.size() + 20);
    char* at = out.data() + start;
    // Each statement's rows are separated by commas; the statement before ends here.
    if (row % SQL_ROWS_PER_STATEMENT == 0) {
      if (row != 0) at = put_text(at, ";\n");
      at = put_text(at, insert_);
    } else {
      at = put_text(at, ",\n");
    }
    *at++ = '(';
    if (with_original_) {
      at = put_string<D>(at, record.original);
      at = put_text(at, ", ");
    }
    at = put_string<D>(at, record.email);
    at = put_text(at, ", ");
    at = put_string<D>(at, record.first);
    at = put_text(at, ", ");
    at = put_string<D>(at, record.last);
    *at++ = ')';
    out.resize(static_cast<std::size_t>(at - out.data()));
  }

  std::string footer(std::uint64_t rows) const override { return rows != 0 ? ";\n" : ""; }

 private:
  std::string insert_;  // "INSERT INTO ... VALUES\n"
  bool with_original_;
};

}  // namespace

std::unique_ptr<Format> make_sql_format(const FormatOptions& options) {
  if (options.sql_dialect == SqlDialect::Mysql) {
    return std::make_unique<SqlFormat<SqlDialect::Mysql>>(options);
  }
  return std::make_unique<SqlFormat<SqlDialect::Standard>>(options);
}

std::span<const SqlDialectRow> sql_dialect_rows() { return DIALECTS; }

std::optional<SqlDialect> find_sql_dialect(std::string_view name) {
  const auto* row = std::find_if(std::begin(DIALECTS), std::end(DIALECTS),
                                 [name](const SqlDialectRow& r) { return r.name == name; });
  if (row == std::end(DIALECTS)) return std::nullopt;
  return row->dialect;
}

void append_sql_string(std::string& out, std::string_view text, SqlDialect dialect) {
  const std::size_t start = out.size();
  out.resize(start + 2 * text.size() + 2);
  char* at = out.data() + start;
  at = dialect == SqlDialect::Mysql ? put_string<SqlDialect::Mysql>(at, text)
                                    : put_string<SqlDialect::Standard>(at, text);
  out.resize(static_cast<std::size_t>(at - out.data()));
}

}  // namespace corvane
