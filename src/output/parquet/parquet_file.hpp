#pragma once
// A Parquet file written front to back to a byte sink: "PAR1", the row groups as their rows
// arrive (at most `rows_per_group` rows each), then the footer, its length and "PAR1". The
// columns are required UTF-8 text; the first is PLAIN and comes as pages made elsewhere (in
// parallel), the others are dictionary-encoded here value by value.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/io_error.hpp"
#include "output/parquet/row_group.hpp"

namespace corvane::parquet {

struct FileSettings {
  std::vector<std::string_view> columns;  // names; they must outlive the file
  ChunkSettings chunks;
  std::uint64_t rows_per_group = 1'000'000;
  std::string created_by;
};

class ParquetFile {
 public:
  using Sink = std::function<std::optional<IoError>(std::string_view)>;

  ParquetFile(FileSettings settings, Sink sink);

  // The rows the current row group can still take; the rows given next must not exceed them.
  std::uint64_t rows_left_in_group() const;
  // The first column's pages for the next rows, as PlainPages made them.
  [[nodiscard]] std::optional<IoError> add_first_column(std::string_view pages,
                                                        const PageCounts& counts,
                                                        const ValueRange& range);
  // The value of `column` (1 or more) in the next row; `hash` is value_hash(value).
  void add(std::size_t column, std::string_view value, std::uint32_t hash) {
    group_.add(column, value, hash);
  }
  // The rows whose every column was given are `rows` more; a full row group is written.
  [[nodiscard]] std::optional<IoError> add_rows(std::uint64_t rows);
  // The last row group and the footer.
  [[nodiscard]] std::optional<IoError> finish();

 private:
  std::optional<IoError> put(std::string_view bytes);
  std::optional<IoError> start_group();
  std::optional<IoError> end_group();

  FileSettings settings_;
  Sink sink_;
  std::uint64_t offset_ = 0;  // bytes given to the sink
  RowGroup group_;
  std::vector<RowGroupPlace> groups_;
  std::string held_;
};

}  // namespace corvane::parquet
