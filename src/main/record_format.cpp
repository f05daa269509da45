/*
 * Turns generated addresses and the names behind them into rows of plain text, CSV, JSON Lines or
 * SQL, and checks the format and table names that select them. One append overload fetches the
 * email and names for a list entry and hands them to the other, which builds the whole row in a
 * scratch buffer through the put_* writers and adds it to the output. Those writers do no bounds
 * checks, so each caller must reserve the worst case first. Appending changes no state here: the
 * caller supplies consecutive row indexes from 0 and places the header before the rows and the
 * footer after them.
 */
#include "main/record_format.hpp"

#include <fmt/format.h>

#include <cstring>

#include "generator/generation/generator.hpp"

namespace corvane {

namespace {

constexpr std::size_t MAX_IDENTIFIER_BYTES = 63;

// Compares explicit ASCII ranges, so the result does not depend on the locale and any byte of a
// multi-byte UTF-8 letter is refused.
bool is_identifier_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_identifier_char(char c) { return is_identifier_start(c) || (c >= '0' && c <= '9'); }

std::optional<std::string> check_identifier(std::string_view part) {
  if (part.empty()) return "a table name part must not be empty";
  if (part.size() > MAX_IDENTIFIER_BYTES) return "a table name part has at most 63 bytes";
  // Reading part[0] relies on the empty test above.
  if (!is_identifier_start(part[0])) {
    return "a table name starts with an ASCII letter or an underscore";
  }
  for (const char c : part) {
    if (!is_identifier_char(c)) {
      return "a table name holds only ASCII letters, digits and underscores (and one full stop "
             "after a schema name)";
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<OutputFormat> parse_output_format(std::string_view name) {
  if (name == "text") return OutputFormat::Text;
  if (name == "csv") return OutputFormat::Csv;
  if (name == "jsonl") return OutputFormat::Jsonl;
  if (name == "sql") return OutputFormat::Sql;
  return std::nullopt;
}

std::optional<std::string> check_table_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return check_identifier(name);
  if (auto reason = check_identifier(name.substr(0, dot))) return reason;
  // Only the first full stop splits the name. In "a.b.c" the second part is "b.c", which fails on
  // its own full stop, and "a." fails because its second part is empty.
  return check_identifier(name.substr(dot + 1));
}

std::string quote_table_name(std::string_view name) {
  // Validated names hold no quote; doubling keeps any other name an identifier all the same.
  auto quoted = [](std::string_view part) {
    std::string out = "\"";
    for (const char c : part) {
      if (c == '"') out += '"';
      out += c;
    }
    return out + '"';
  };
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return quoted(name);
  return quoted(name.substr(0, dot)) + "." + quoted(name.substr(dot + 1));
}

RecordFormat::RecordFormat(OutputFormat format, std::string table, const Generator& generator)
    : format_(format),
      insert_(fmt::format("INSERT INTO {} (email, first_name, last_name) VALUES\n",
                          quote_table_name(table))),
      generator_(generator) {}

std::string RecordFormat::header() const {
  return format_ == OutputFormat::Csv ? "email,first_name,last_name\n" : std::string();
}

void RecordFormat::append(std::string& out, const AddressList& list, const AddressRef& ref,
                          std::uint64_t index) const {
  char email[AddressList::HEAD_BYTES + 512];
  std::string long_email;
  char* begin = email;
  // This length sizes the buffer; the real end of the address is the pointer copy_to returns, so
  // the view passed on is cut there.
  const std::size_t length = AddressList::HEAD_BYTES + list.tail(ref).size();
  if (length > sizeof email) {
    long_email.resize(length);
    begin = long_email.data();
  }
  const char* end = list.copy_to(ref, begin);
  const NameIds names = list.names(ref);
  append(out, {begin, static_cast<std::size_t>(end - begin)},
         generator_.display_name(true, names.first), generator_.display_name(false, names.last),
         index);
}

namespace {

// Bytes that need a CSV field quoted.
constexpr bool needs_csv_quote(char c) {
  return c == ',' || c == '"' || c == '\\' || c == '\r' || c == '\n';
}

// The escaping writers below write at `at`, which has room for the worst case of their
// format (see RecordFormat::append), and return the end.
char* put_csv(char* at, std::string_view field) {
  // An empty field starts out as needing quotes and is written as "".
  bool quote = field.empty();
  for (const char c : field) quote = quote || needs_csv_quote(c);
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

char* put_json(char* at, std::string_view text) {
  constexpr char HEX[] = "0123456789abcdef";
  *at++ = '"';
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the b < 0x20
    // test; as unsigned they are copied unchanged.
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      *at++ = '\\';
      *at++ = c;
    } else if (b < 0x20 || b == 0x7F) {
      std::memcpy(at, "\\u00", 4);
      at[4] = HEX[b >> 4];
      at[5] = HEX[b & 15];
      at += 6;
    } else {
      *at++ = c;
    }
  }
  *at++ = '"';
  return at;
}

// Only the single quote is doubled, so O'Brien becomes 'O''Brien'; a backslash is copied as it is.
char* put_sql(char* at, std::string_view text) {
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

}  // namespace

void RecordFormat::append(std::string& out, std::string_view email, std::string_view first,
                          std::string_view last, std::uint64_t index) const {
  // Room for the worst case (a JSON control character takes six bytes): the record is built
  // on the stack and appended in one piece.
  const std::size_t bound = 6 * (email.size() + first.size() + last.size()) + insert_.size() + 64;
  // The 64 spare bytes in the bound cover the fixed text around the fields. JSON needs the most,
  // 38 bytes of keys and punctuation plus 6 quotes, 44 in all.
  char stack[2048];
  std::string wide;
  char* begin = stack;
  if (bound > sizeof stack) {
    wide.resize(bound);
    begin = wide.data();
  }
  char* at = begin;
  switch (format_) {
    case OutputFormat::Text:
      at = put_text(at, email);
      *at++ = '\n';
      break;
    case OutputFormat::Csv:
      at = put_csv(at, email);
      *at++ = ',';
      at = put_csv(at, first);
      *at++ = ',';
      at = put_csv(at, last);
      *at++ = '\n';
      break;
    case OutputFormat::Jsonl:
      at = put_text(at, "{\"email\":");
      at = put_json(at, email);
      at = put_text(at, ",\"first_name\":");
      at = put_json(at, first);
      at = put_text(at, ",\"last_name\":");
      at = put_json(at, last);
      at = put_text(at, "}\n");
      break;
    case OutputFormat::Sql:
      // Each statement's rows are separated by commas; the statement before ends here.
      if (index % SQL_ROWS_PER_STATEMENT == 0) {
        if (index != 0) at = put_text(at, ";\n");
        at = put_text(at, insert_);
      } else {
        at = put_text(at, ",\n");
      }
      *at++ = '(';
      at = put_sql(at, email);
      at = put_text(at, ", ");
      at = put_sql(at, first);
      at = put_text(at, ", ");
      at = put_sql(at, last);
      *at++ = ')';
      break;
  }
  out.append(begin, static_cast<std::size_t>(at - begin));
}

std::string RecordFormat::footer(std::uint64_t rows_written) const {
  // With no rows no INSERT was opened, so a lone semicolon is not written.
  return format_ == OutputFormat::Sql && rows_written != 0 ? ";\n" : std::string();
}

namespace {

// Grows the string to the worst case, lets the writer fill it in place, then cuts it back to the
// end returned. The 2 is for the enclosing quotes: O'Brien in SQL reserves 2 * 7 + 2 = 16 bytes
// and keeps 10. The text must not point into the output string, since the resize may move its
// storage.
template <class Put>
void append_with(std::string& out, std::string_view text, std::size_t factor, Put put) {
  const std::size_t start = out.size();
  out.resize(start + factor * text.size() + 2);
  out.resize(static_cast<std::size_t>(put(out.data() + start, text) - out.data()));
}

}  // namespace

void append_csv_field(std::string& out, std::string_view field) {
  append_with(out, field, 2, put_csv);
}

void append_json_string(std::string& out, std::string_view text) {
  // The factor is 6 because one control byte grows to a six-byte escape; in CSV and SQL a byte at
  // most doubles.
  append_with(out, text, 6, put_json);
}

void append_sql_string(std::string& out, std::string_view text) {
  append_with(out, text, 2, put_sql);
}

}  // namespace corvane
