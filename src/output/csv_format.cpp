#include "output/csv_format.hpp"

#include <cstring>

#include "generator/base/unicode_text.hpp"

namespace corvane {

namespace {

// Bytes that need a CSV field quoted.
constexpr bool needs_quote(char c) {
  return c == ',' || c == '"' || c == '\\' || c == '\r' || c == '\n';
}

// MySQL's and MariaDB's LOAD DATA ... OPTIONALLY ENCLOSED BY '"' reads an unquoted field NULL
// as SQL NULL, and \N too while backslash is its escape character (the default); quoted, either
// stays text. Any ASCII case is quoted, for readers laxer than MariaDB (which takes only NULL).
constexpr bool reads_as_null(std::string_view field) {
  using text::ascii_lower;
  if (field.size() == 2) return field[0] == '\\' && ascii_lower(field[1]) == 'n';
  return field.size() == 4 && ascii_lower(field[0]) == 'n' && ascii_lower(field[1]) == 'u' &&
         ascii_lower(field[2]) == 'l' && ascii_lower(field[3]) == 'l';
}

// Writes `field` at `at`, which has room for twice its size and two quotes; returns the end.
char* put_field(char* at, std::string_view field) {
  bool quote = field.empty() || reads_as_null(field);
  for (const char c : field) quote = quote || needs_quote(c);
  if (!quote) {
    std::memcpy(at, field.data(), field.size());
    return at + field.size();
  }
  *at++ = '"';
  for (const char c : field) {
    if (c == '"') *at++ = '"';
    *at++ = c;
  }
  *at++ = '"';
  return at;
}

class CsvFormat final : public PersonFormat {
 public:
  explicit CsvFormat(bool with_original) : with_original_(with_original) {}

  std::string header() const override {
    return with_original_ ? "original,email,first_name,last_name\n"
                          : "email,first_name,last_name\n";
  }

  using PersonFormat::append_record;
  void append_record(std::string& out, const PersonRecord& record,
                     std::uint64_t /*row*/) const override {
    const std::size_t start = out.size();
    out.resize(start +
               2 * (record.original.size() + record.email.size() + record.first.size() +
                    record.last.size()) +
               12);
    char* at = out.data() + start;
    if (with_original_) {
      at = put_field(at, record.original);
      *at++ = ',';
    }
    at = put_field(at, record.email);
    *at++ = ',';
    at = put_field(at, record.first);
    *at++ = ',';
    at = put_field(at, record.last);
    *at++ = '\n';
    out.resize(static_cast<std::size_t>(at - out.data()));
  }

 private:
  bool with_original_;
};

}  // namespace

std::unique_ptr<Format> make_csv_format(const FormatOptions& options) {
  return std::make_unique<CsvFormat>(options.with_original);
}

void append_csv_field(std::string& out, std::string_view field) {
  const std::size_t start = out.size();
  out.resize(start + 2 * field.size() + 2);
  out.resize(static_cast<std::size_t>(put_field(out.data() + start, field) - out.data()));
}

}  // namespace corvane
