#pragma once
// Where a run's bytes go: a file, standard output or a database table. A destination takes the
// bytes in order and is made whole only by `commit`; one dropped without a commit leaves its
// target as it was (a file is not put in place, a table's transaction is rolled back), as far
// as the target allows (bytes already sent down a pipe stay sent).

#include <optional>
#include <string>
#include <string_view>

#include "output/io_error.hpp"

namespace corvane {

class Destination {
 public:
  virtual ~Destination() = default;

  // Takes the next bytes: whole records, in blocks of any size.
  [[nodiscard]] virtual std::optional<IoError> put(std::string_view bytes) = 0;
  // After the last bytes: the target now holds them all.
  [[nodiscard]] virtual std::optional<IoError> commit() = 0;
  // Whether each record should go out as soon as it is made rather than in large blocks (a
  // terminal that someone reads).
  virtual bool line_by_line() const { return false; }
  // Whether what it shows may share a terminal with the progress bar, which must then end
  // before the first bytes.
  virtual bool shares_console() const { return false; }
  // What the user hears once the commit is done ("Committed 1000 rows to table people"), where
  // the target is not plain to see.
  virtual std::optional<std::string> committed_message() const { return std::nullopt; }
};

}  // namespace corvane
