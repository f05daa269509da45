/*
 * Checks the two steps that turn a libpq failure into an error for the user. one_line folds a text
 * of several lines into one, and connection_error_kind picks the error's kind from a message
 * already folded that way. Both are pure text functions, tested from tables without a server.
 */
#include "output/postgres_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace corvane {
namespace {

// libpq's texts, as it gives them, and the one line a user reads in the error.
TEST(PostgresTable, LibpqTextsBecomeOneReadableLine) {
  struct Case {
    std::string_view text;
    std::string_view line;
  };
  // What follows a line break decides how it is joined. After a tab, a capital starts a sentence
  // ("refused\n\tIs" becomes "refused. Is") and a small letter continues one
  // ("abnormally\n\tbefore" becomes "abnormally before"). A further message without a tab is
  // joined by "; ", while DETAIL and HINT go into parentheses in lower case. Double spaces after a
  // severity shrink to one, and line ends at the close are dropped, so a text of nothing but white
  // space gives an empty line.
  const Case cases[] = {
      // A hint on a line of its own starts a sentence; a wrapped one goes on.
      {"connection to server on socket \"/tmp/pg/.s.PGSQL.1\" failed: No such file or "
       "directory\n\tIs the server running locally and accepting connections on that socket?\n",
       "connection to server on socket \"/tmp/pg/.s.PGSQL.1\" failed: No such file or directory. "
       "Is the server running locally and accepting connections on that socket?"},
      {"server closed the connection unexpectedly\n\tThis probably means the server terminated "
       "abnormally\n\tbefore or while processing the request.\n",
       "server closed the connection unexpectedly. This probably means the server terminated "
       "abnormally before or while processing the request."},
      {"connection to server on socket \"/tmp/pg/.s.PGSQL.5432\" failed: FATAL:  database "
       "\"app\" does not exist\n",
       "connection to server on socket \"/tmp/pg/.s.PGSQL.5432\" failed: FATAL: database \"app\" "
       "does not exist"},
      // The server's parts of a message follow the primary one, each named.
      {"ERROR:  duplicate key value violates unique constraint \"people_lower_idx\"\nDETAIL:  Key "
       "(lower(email))=(a@example.com) already exists.\nHINT:  Look.\n",
       "ERROR: duplicate key value violates unique constraint \"people_lower_idx\" (detail: Key "
       "(lower(email))=(a@example.com) already exists.) (hint: Look.)"},
      // Each address libpq tried has its own message.
      {"connection to server at \"localhost\" (::1), port 1 failed: Connection refused\n\tIs the "
       "server running on that host and accepting TCP/IP connections?\nconnection to server at "
       "\"localhost\" (127.0.0.1), port 1 failed: Connection refused\n\tIs the server running on "
       "that host and accepting TCP/IP connections?\n",
       "connection to server at \"localhost\" (::1), port 1 failed: Connection refused. Is the "
       "server running on that host and accepting TCP/IP connections?; connection to server at "
       "\"localhost\" (127.0.0.1), port 1 failed: Connection refused. Is the server running on "
       "that host and accepting TCP/IP connections?"},
      {"fe_sendauth: no password supplied\r\n", "fe_sendauth: no password supplied"},
      {"", ""},
      {"\n\t\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(one_line(c.text), c.line) << c.text;
}

TEST(PostgresTable, AFailedConnectionIsKindedByItsCause) {
  struct Case {
    std::string_view message;
    std::string_view kind;
  };
  // "does not exist" is not enough to choose a kind: a missing database is NotFound, but a missing
  // role is PermissionDenied, like a wrong or absent password. Causes with no kind of their own
  // are ConnectionRefused. That includes a missing socket, even though its message says "No such
  // file or directory", and a host name that cannot be resolved.
  const Case cases[] = {
      {"connection to server on socket \"/s/.s.PGSQL.5432\" failed: FATAL: database \"app\" does "
       "not exist",
       "NotFound"},
      {"connection to server at \"db\" (10.0.0.1), port 5432 failed: FATAL: role \"app\" does not "
       "exist",
       "PermissionDenied"},
      {"connection to server at \"db\" (10.0.0.1), port 5432 failed: FATAL: password "
       "authentication failed for user \"app\"",
       "PermissionDenied"},
      {"connection to server on socket \"/s/.s.PGSQL.5432\" failed: fe_sendauth: no password "
       "supplied",
       "PermissionDenied"},
      {"connection to server on socket \"/s/.s.PGSQL.1\" failed: No such file or directory. Is "
       "the server running locally and accepting connections on that socket?",
       "ConnectionRefused"},
      {"could not translate host name \"nowhere\" to address: Name or service not known",
       "ConnectionRefused"},
  };
  for (const Case& c : cases) EXPECT_EQ(connection_error_kind(c.message), c.kind) << c.message;
}

}  // namespace
}  // namespace corvane
