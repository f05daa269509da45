#include "main/record_format.hpp"

#include <fmt/format.h>

#include "generator/generator.hpp"

namespace corvane {

namespace {

constexpr std::size_t MAX_IDENTIFIER_BYTES = 63;

bool is_identifier_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_identifier_char(char c) { return is_identifier_start(c) || (c >= '0' && c <= '9'); }

std::optional<std::string> check_identifier(std::string_view part) {
  if (part.empty()) return "a table name part must not be empty";
  if (part.size() > MAX_IDENTIFIER_BYTES) return "a table name part has at most 63 bytes";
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

void append_csv_field(std::string& out, std::string_view field) {
  bool quote = field.empty();
  for (const char c : field) {
    if (c == ',' || c == '"' || c == '\\' || c == '\r' || c == '\n') {
      quote = true;
      break;
    }
  }
  if (!quote) {
    out.append(field);
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b == 0x7F) {
      out += fmt::format("\\u{:04x}", b);
    } else {
      out += c;
    }
  }
  out += '"';
}

void append_sql_string(std::string& out, std::string_view text) {
  out += '\'';
  for (const char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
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

void RecordFormat::append(std::string& out, std::string_view email, std::string_view first,
                          std::string_view last, std::uint64_t index) const {
  switch (format_) {
    case OutputFormat::Text:
      out.append(email);
      out += '\n';
      return;
    case OutputFormat::Csv:
      append_csv_field(out, email);
      out += ',';
      append_csv_field(out, first);
      out += ',';
      append_csv_field(out, last);
      out += '\n';
      return;
    case OutputFormat::Jsonl:
      out += "{\"email\":";
      append_json_string(out, email);
      out += ",\"first_name\":";
      append_json_string(out, first);
      out += ",\"last_name\":";
      append_json_string(out, last);
      out += "}\n";
      return;
    case OutputFormat::Sql:
      // Each statement's rows are separated by commas; the statement before ends here.
      if (index % SQL_ROWS_PER_STATEMENT == 0) {
        if (index != 0) out += ";\n";
        out += insert_;
      } else {
        out += ",\n";
      }
      out += '(';
      append_sql_string(out, email);
      out += ", ";
      append_sql_string(out, first);
      out += ", ";
      append_sql_string(out, last);
      out += ')';
      return;
  }
}

std::string RecordFormat::footer(std::uint64_t rows_written) const {
  return format_ == OutputFormat::Sql && rows_written != 0 ? ";\n" : std::string();
}

}  // namespace corvane
