/*
 * Table names are checked and quoted as one part or two, split at the first full stop. A check
 * gives back the reason for refusing a name, so an empty result means it passed. Quoting splits
 * the same way but does not run the check itself.
 */
#include "output/table_name.hpp"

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
  // The empty check has to come first, since this reads part[0].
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

std::optional<std::string> check_table_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return check_identifier(name);
  // "a.b.c" splits into "a" and "b.c", whose full stop is then refused; "a." fails on its empty
  // second part.
  if (auto reason = check_identifier(name.substr(0, dot))) return reason;
  return check_identifier(name.substr(dot + 1));
}

std::string quote_table_name(std::string_view name, char quote) {
  // Validated names hold no quote; doubling keeps any other name an identifier all the same.
  auto quoted = [quote](std::string_view part) {
    std::string out(1, quote);
    for (const char c : part) {
      // With a double quote as `quote`, a"b comes out as "a""b".
      if (c == quote) out += quote;
      out += c;
    }
    return out + quote;
  };
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return quoted(name);
  return quoted(name.substr(0, dot)) + "." + quoted(name.substr(dot + 1));
}

}  // namespace corvane
