#pragma once
// A PostgreSQL table as the output of a run (--postgres): the records go in with COPY ... FROM
// STDIN inside one transaction, so the table gains all of them or none. Everything that can
// fail before any work (the connection, permissions, the table's shape) fails in `open`, and
// the addresses the table already holds are excluded, ignoring case, as --exclude does. A run
// that fails, is interrupted or loses the server never commits: the server rolls the
// transaction back when the connection ends without COMMIT. No message carries the password.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "generator/addresses/excluded_set.hpp"
#include "output/destination.hpp"
#include "output/io_error.hpp"

namespace corvane {

class PostgresTable final : public Destination {
 public:
  // Connects with a libpq connection string or URI, begins the transaction, locks the table
  // against other loads, makes it if missing (email text NOT NULL, unique ignoring case, and
  // the two name columns) or checks that it has those columns and no other that needs a value,
  // adds every address it holds to `taken`, and starts the COPY. `connected` (if set) is called
  // once the connection is made, before the table is looked at.
  static Result<PostgresTable> open(const std::string& conninfo, const std::string& table,
                                    ExcludedSet& taken,
                                    const std::function<void()>& connected = {});

  PostgresTable(PostgresTable&&) noexcept;
  PostgresTable& operator=(PostgresTable&&) noexcept;
  ~PostgresTable();  // without commit: the transaction is rolled back

  // How many rows the table held, and whether this run made it.
  std::uint64_t rows_before() const;
  bool created() const;

  // CSV records (the header line first) in blocks of any size, into the COPY that `open`
  // started.
  std::optional<IoError> put(std::string_view rows) override;
  // Ends the COPY and commits: the table now holds the records.
  std::optional<IoError> commit() override;
  // After the commit: how many rows it added, and the line that tells the user so
  // ("Committed 1000 rows to table people").
  std::uint64_t rows_committed() const;
  std::optional<std::string> committed_message() const override;

  struct State;

 private:
  explicit PostgresTable(std::unique_ptr<State> state);
  std::optional<IoError> begin_copy();
  std::unique_ptr<State> state_;
};

// `message` with every occurrence of the password of `conninfo` (if it has one) replaced.
std::string without_password(std::string message, const std::string& conninfo);

// libpq's text of an error (lines ended by line feeds, continuation lines indented, DETAIL:
// and HINT: lines) as one line: "primary. Continued sentence (detail: ...) (hint: ...)", and
// messages of several attempts joined by "; ".
std::string one_line(std::string_view text);

// The kind of error of a failed connection, from libpq's message: a missing database is
// NotFound; a refused login, a missing role or a wrong password PermissionDenied; anything
// else (no server there) ConnectionRefused.
std::string_view connection_error_kind(std::string_view message);

}  // namespace corvane
