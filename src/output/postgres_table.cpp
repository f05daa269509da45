#include "output/postgres_table.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "output/interrupt.hpp"
#include "output/table_name.hpp"

namespace corvane {

struct PostgresTable::State {
  // Owned. Closing it with the transaction still open is what undoes a load that was not
  // committed.
  PGconn* conn = nullptr;
  std::string conninfo;  // only to keep its password out of messages
  // Goes into SQL text and is also the parameter that regclass resolves; messages use table_name
  // instead.
  std::string table;     // quoted
  std::string table_name;
  std::uint64_t rows_before = 0;
  std::uint64_t rows_committed = 0;
  // Set inside the open transaction: without a commit the new table disappears along with its
  // rows.
  bool created = false;

  ~State() {
    if (conn != nullptr) PQfinish(conn);
  }
};

namespace {

using State = PostgresTable::State;

// The password of a connection string or URI, if it has one.
std::string password_of(const std::string& conninfo) {
  char* error = nullptr;
  // Parsing fills in just what the string itself sets, no defaults or environment values. A string
  // that cannot be parsed yields an empty password.
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (error != nullptr) PQfreemem(error);
  if (options == nullptr) return {};
  std::string password;
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (std::string_view(o->keyword) == "password" && o->val != nullptr) password = o->val;
  }
  // Frees the strings the options point to, so the password must have been copied before this.
  PQconninfoFree(options);
  return password;
}

}  // namespace

// Folds a message of several lines into one. "ERROR:  no\nDETAIL:  Key x\n" becomes "ERROR: no
// (detail: Key x)": blanks shrink first, which is why the labels need to match a single blank
// only.
std::string one_line(std::string_view text) {
  std::string out;
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    // A CR LF pair leaves an empty line between its two characters, which is skipped further down.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Read from the raw line, since the loop below drops leading blanks.
    const bool continued = line.starts_with('\t') || line.starts_with(' ');
    // White space runs (libpq's "ERROR:  " among them) become one blank.
    std::string words;
    for (const char c : line) {
      if (c == '\t' || c == ' ') {
        if (!words.empty() && !words.ends_with(' ')) words += ' ';
      } else {
        words += c;
      }
    }
    while (words.ends_with(' ')) words.pop_back();
    if (words.empty()) continue;
    constexpr std::pair<std::string_view, std::string_view> LABELS[] = {
        {"DETAIL: ", "detail"}, {"HINT: ", "hint"}, {"CONTEXT: ", "context"}};
    const auto* label = std::find_if(std::begin(LABELS), std::end(LABELS),
                                     [&words](auto& l) { return words.starts_with(l.first); });
    if (first) {
      out = words;
    } else if (label != std::end(LABELS)) {
      out += " (" + std::string(label->second) + ": " + words.substr(label->first.size()) + ")";
    } else if (continued) {
      // A wrapped sentence goes on; a new one after a sentence that did not end says so.
      const bool sentence = words[0] >= 'A' && words[0] <= 'Z';
      // For example, "refused" followed by an indented "Is the server running?" gives "refused. Is
      // the server running?", while an indented line starting in lower case is joined with a blank
      // alone.
      const bool ended = out.ends_with('.') || out.ends_with('?') || out.ends_with(':');
      out += sentence && !ended ? ". " : " ";
      out += words;
    } else {
      // Another message, such as the next address libpq tried.
      out += "; " + words;
    }
    // Reached only by lines with content, so leading blank lines do not use up the first place.
    first = false;
  }
  return out;
}

// Sorts a failed connection by the wording of its message, as libpq gives no SQLSTATE for one. The
// match is on English text; whatever it does not recognise counts as ConnectionRefused.
std::string_view connection_error_kind(std::string_view message) {
  const auto has = [message](std::string_view part) {
    return message.find(part) != std::string_view::npos;
  };
  if (has("database \"") && has("\" does not exist")) return "NotFound";
  if (has("authentication failed") || has("password") || has("permission denied") ||
      (has("role \"") && has("\" does not exist"))) {
    return "PermissionDenied";
  }
  return "ConnectionRefused";
}

namespace {

IoError pg_error(const State& s, std::string_view kind, std::string message) {
  return IoError{0, std::string(kind), without_password(std::move(message), s.conninfo),
                 ErrorCode::Database};
}

// The error of a failed command, by its SQLSTATE: missing privileges are PermissionDenied.
IoError result_error(const State& s, const PGresult* result, std::string_view doing) {
  // The result is null when libpq could not make one, and errors raised by libpq itself carry no
  // SQLSTATE. Both end up as an empty code.
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const char* primary =
      result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  const std::string_view code = state != nullptr ? state : "";
  std::string_view kind = "Other";
  if (code == "42501" || code.starts_with("28")) kind = "PermissionDenied";
  // Comes after the privilege test so that a lost connection wins: code 57P01 on a closed
  // connection becomes ConnectionAborted, while 28P01 on a live one stays PermissionDenied.
  if (code.starts_with("08") || PQstatus(s.conn) != CONNECTION_OK) kind = "ConnectionAborted";
  std::string text = primary != nullptr ? primary : one_line(PQerrorMessage(s.conn));
  // Detail and hint are added only to the primary text; the connection's whole message can already
  // contain them.
  if (primary != nullptr) {
    for (const auto& [field, label] :
         {std::pair{PG_DIAG_MESSAGE_DETAIL, "detail"}, std::pair{PG_DIAG_MESSAGE_HINT, "hint"}}) {
      const char* part = PQresultErrorField(result, field);
      if (part != nullptr && *part != '\0') text += fmt::format(" ({}: {})", label, one_line(part));
    }
  }
  return pg_error(s, kind, fmt::format("PostgreSQL: {}: {}", doing, text));
}

// Clears the result at the end of the scope, null included. Do not copy one: both copies would
// clear the same result.
struct ResultHolder {
  PGresult* r;
  ~ResultHolder() { PQclear(r); }
};

std::optional<IoError> command(const State& s, const std::string& sql, std::string_view doing) {
  // The string may hold several statements. PQexec stops at the first that fails and returns the
  // last result it got, so one status check covers them all.
  const ResultHolder result{PQexec(s.conn, sql.c_str())};
  if (PQresultStatus(result.r) == PGRES_COMMAND_OK) return std::nullopt;
  return result_error(s, result.r, doing);
}

// Rows of a query with one text parameter, as text.
Result<std::vector<std::vector<std::string>>> query(const State& s, const char* sql,
                                                    const std::string& parameter,
                                                    std::string_view doing) {
  // The parameter travels apart from the SQL and is never parsed as part of it. The final 0 below
  // asks for text results, so a boolean arrives as "t" or "f".
  const char* values[] = {parameter.c_str()};
  const ResultHolder result{PQexecParams(s.conn, sql, 1, nullptr, values, nullptr, nullptr, 0)};
  if (PQresultStatus(result.r) != PGRES_TUPLES_OK) return result_error(s, result.r, doing);
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < PQntuples(result.r); ++i) {
    std::vector<std::string> row;
    for (int j = 0; j < PQnfields(result.r); ++j) {
      // NULL becomes an empty string, so callers cannot tell the two apart.
      row.emplace_back(PQgetisnull(result.r, i, j) ? "" : PQgetvalue(result.r, i, j));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

constexpr std::array<const char*, 3> COLUMNS = {"email", "first_name", "last_name"};

// An existing table must take the three fields as text, and every other column must be able
// to do without a value: COPY would otherwise fail only once the records are made.
std::optional<IoError> check_shape(const State& s) {
  // The third field says whether a row without a value for the column fails: NOT NULL without
  // a default, and not an identity column (whose values come from a sequence; a generated
  // column has its expression as its default). A domain's NOT NULL is not checked for a
  // column a row leaves out, so it needs nothing.
  auto columns = query(s,
                       "SELECT attname, format_type(atttypid, atttypmod), "
                       "attnotnull AND NOT atthasdef AND attidentity = '' FROM pg_attribute "
                       "WHERE attrelid = $1::regclass AND attnum > 0 AND NOT attisdropped "
                       "ORDER BY attnum",
                       s.table, "reading the columns");
  if (!columns.ok()) return columns.error();
  std::vector<std::string> required;
  for (const auto& row : columns.value()) {
    // Names compare exactly, case included: a column "Email" does not count as email.
    const bool filled = std::find(COLUMNS.begin(), COLUMNS.end(), row[0]) != COLUMNS.end();
    // An "id integer NOT NULL" without a default is collected here. The three filled columns may
    // be NOT NULL, since the records give them values.
    if (!filled && row[2] == "t") required.push_back(row[0]);
  }
  if (!required.empty()) {
    // Names all such columns at once, so that the user need not meet them one run at a time.
    return pg_error(
        s, "InvalidInput",
        fmt::format("PostgreSQL: {} {} of table {} {} NOT NULL without a default, and "
                    "the records fill only email, first_name and last_name",
                    required.size() == 1 ? "column" : "columns", fmt::join(required, ", "),
                    s.table_name, required.size() == 1 ? "is" : "are"));
  }
  for (const char* name : COLUMNS) {
    const std::vector<std::string>* found = nullptr;
    for (const auto& row : columns.value()) {
      if (row[0] == name) found = &row;
    }
    if (found == nullptr) {
      return pg_error(s, "InvalidInput",
                      fmt::format("PostgreSQL: table {} has no column {} (the records need "
                                  "email, first_name and last_name, of a text type)",
                                  s.table_name, name));
    }
    const std::string& type = (*found)[1];
    // The type is spelled as format_type prints it, so varchar(255) arrives as "character
    // varying(255)" and char(10) as "character(10)"; the prefix covers both.
    const bool text = type == "text" || type == "citext" || type.starts_with("character");
    if (!text) {
      return pg_error(s, "InvalidInput",
                      fmt::format("PostgreSQL: column {} of table {} is {}, not of a text type",
                                  name, s.table_name, type));
    }
  }
  return std::nullopt;
}

}  // namespace

std::string without_password(std::string message, const std::string& conninfo) {
  const std::string password = password_of(conninfo);
  // An empty password would be found at position 0 again and again, and the loop would not end.
  if (password.empty()) return message;
  for (std::size_t at; (at = message.find(password)) != std::string::npos;) {
    message.replace(at, password.size(), "***");
  }
  return message;
}

Result<PostgresTable> PostgresTable::open(const std::string& conninfo, const std::string& table,
                                          ExcludedSet& taken,
                                          const std::function<void()>& connected) {
  auto state = std::make_unique<State>();
  State& s = *state;
  s.conninfo = conninfo;
  s.table = quote_table_name(table);
  s.table_name = table;
  {
    // A string libpq cannot parse is not shown: its message can quote any part of it.
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (error != nullptr) PQfreemem(error);
    if (options == nullptr) {
      return IoError{0, "InvalidInput",
                     "PostgreSQL: the connection string given to --postgres cannot be read (a "
                     "libpq \"key=value ...\" string or a postgresql:// URI)",
                     ErrorCode::Database};
    }
    PQconninfoFree(options);
  }
  s.conn = PQconnectdb(conninfo.c_str());
  if (s.conn == nullptr) return IoError::out_of_memory("cannot allocate a PostgreSQL connection");
  if (PQstatus(s.conn) != CONNECTION_OK) {
    const std::string message = one_line(PQerrorMessage(s.conn));
    return pg_error(s, connection_error_kind(message), "PostgreSQL: cannot connect: " + message);
  }
  // The server's notices (a shutdown's warning among them) would be lines of their own on
  // standard error; what matters reaches the run as an error.
  PQsetNoticeProcessor(
      s.conn, [](void*, const char*) {}, nullptr);
  if (PQsetClientEncoding(s.conn, "UTF8") != 0) {
    return pg_error(s, "Other", "PostgreSQL: the server cannot take UTF-8");
  }
  if (connected) connected();
  if (auto error = command(s, "BEGIN", "beginning the transaction")) return *error;
  auto found = query(s, "SELECT to_regclass($1) IS NOT NULL", s.table, "looking up the table");
  if (!found.ok()) return found.error();
  if (found.value()[0][0] != "t") {
    const std::string create = fmt::format(
        "CREATE TABLE {0} (email text NOT NULL, first_name text NOT NULL, last_name text NOT "
        "NULL); CREATE UNIQUE INDEX ON {0} (lower(email))",
        s.table);
    if (auto error = command(s, create, "creating the table")) return *error;
    s.created = true;
  }
  // Two loads at once would each exclude only what was there before both.
  if (auto error = command(s, fmt::format("LOCK TABLE {} IN SHARE ROW EXCLUSIVE MODE", s.table),
                           "locking the table")) {
    return *error;
  }
  if (auto error = check_shape(s)) return *error;
  auto may_insert =
      query(s, "SELECT has_table_privilege($1, 'INSERT')", s.table, "checking the privileges");
  if (!may_insert.ok()) return may_insert.error();
  if (may_insert.value()[0][0] != "t") {
    return pg_error(
        s, "PermissionDenied",
        fmt::format("PostgreSQL: permission denied to insert into table {}", s.table_name));
  }

  // Every address already there, to be excluded as an exclude file's are.
  {
    const ResultHolder result{
        PQexec(s.conn, fmt::format("COPY (SELECT email FROM {}) TO STDOUT", s.table).c_str())};
    if (PQresultStatus(result.r) != PGRES_COPY_OUT) {
      return result_error(s, result.r, "reading the addresses in the table");
    }
  }
  for (;;) {
    char* row = nullptr;
    const int n = PQgetCopyData(s.conn, &row, 0);
    if (n < 0) break;
    std::string_view line(row, static_cast<std::size_t>(n));
    if (line.ends_with('\n')) line.remove_suffix(1);
    (void)taken.add_line(line);
    ++s.rows_before;
    PQfreemem(row);
  }
  const ResultHolder done{PQgetResult(s.conn)};
  if (PQresultStatus(done.r) != PGRES_COMMAND_OK) {
    return result_error(s, done.r, "reading the addresses in the table");
  }
  while (PGresult* rest = PQgetResult(s.conn)) PQclear(rest);
  PostgresTable opened(std::move(state));
  if (auto error = opened.begin_copy()) return *error;
  return opened;
}

// Defined here because destroying the state needs its full type. A moved-from table has no state,
// so its other methods must not be called; assigning over a table closes its connection and drops
// its uncommitted load.
PostgresTable::PostgresTable(std::unique_ptr<State> state) : state_(std::move(state)) {}
PostgresTable::PostgresTable(PostgresTable&&) noexcept = default;
PostgresTable& PostgresTable::operator=(PostgresTable&&) noexcept = default;
PostgresTable::~PostgresTable() = default;

std::uint64_t PostgresTable::rows_before() const { return state_->rows_before; }
bool PostgresTable::created() const { return state_->created; }
// Stays 0 until COMMIT has succeeded.
std::uint64_t PostgresTable::rows_committed() const { return state_->rows_committed; }

std::optional<std::string> PostgresTable::committed_message() const {
  const std::uint64_t rows = state_->rows_committed;
  return fmt::format("Committed {} {} to table {}", rows, rows == 1 ? "row" : "rows",
                     state_->table_name);
}

std::optional<IoError> PostgresTable::begin_copy() {
  State& s = *state_;
  // HEADER true makes the server skip the first line, so the bytes must begin with the CSV header;
  // without one, the first record would be lost.
  const ResultHolder result{PQexec(
      s.conn,
      fmt::format("COPY {} (email, first_name, last_name) FROM STDIN (FORMAT csv, HEADER true)",
                  s.table)
          .c_str())};
  if (PQresultStatus(result.r) != PGRES_COPY_IN) {
    return result_error(s, result.r, "starting the COPY");
  }
  return std::nullopt;
}

std::optional<IoError> PostgresTable::put(std::string_view rows) {
  State& s = *state_;
  if (rows.empty()) return std::nullopt;
  // A result of 1 means queued, not accepted: a row the server rejects can go unnoticed until
  // commit reads the result. Block edges need not match record edges.
  if (PQputCopyData(s.conn, rows.data(), static_cast<int>(rows.size())) != 1) {
    return pg_error(s, "ConnectionAborted",
                    "PostgreSQL: sending the records: " + one_line(PQerrorMessage(s.conn)));
  }
  return std::nullopt;
}

std::optional<IoError> PostgresTable::commit() {
  State& s = *state_;
  // The null message ends the data normally; a text here would make the server fail the COPY.
  if (PQputCopyEnd(s.conn, nullptr) != 1) {
    return pg_error(s, "ConnectionAborted",
                    "PostgreSQL: ending the COPY: " + one_line(PQerrorMessage(s.conn)));
  }
  std::optional<IoError> failure;
  std::uint64_t copied = 0;
  // Reads on to null even after an error, keeping the first failure, so that the connection is
  // ready for another command.
  while (PGresult* result = PQgetResult(s.conn)) {
    if (!failure && PQresultStatus(result) != PGRES_COMMAND_OK) {
      failure = result_error(s, result, "loading the records");
    }
    // The count comes from the command tag: "COPY 1000" gives 1000, header line not included.
    if (!failure) copied = std::strtoull(PQcmdTuples(result), nullptr, 10);
    PQclear(result);
  }
  // Must return before COMMIT: in a failed transaction the server answers COMMIT with a rollback
  // that still reports PGRES_COMMAND_OK, and the load would look committed.
  if (failure) return failure;
  // A signal sees the commit either not begun or done.
  const auto hold = hold_interrupts();
  // Can still fail, for instance on a deferred constraint, so the row count is recorded only
  // afterwards.
  if (auto error = command(s, "COMMIT", "committing")) return error;
  s.rows_committed = copied;
  return std::nullopt;
}

}  // namespace corvane
