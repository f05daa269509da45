#pragma once
// A small Parquet reader of its own for the checks and tests: the subset this program writes
// (required, flat BYTE_ARRAY columns; PLAIN and RLE_DICTIONARY data pages v1, a dictionary
// page; no compression, snappy or zstd), decoded from the format's documents rather than from
// the writer's code. Anything outside that subset, or inconsistent (a size, an offset, a count,
// statistics that are not the chunk's least and greatest values in byte order), is reported.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::fuzz {

struct ParquetTable {
  std::vector<std::string> names;                 // the columns' names
  std::vector<std::vector<std::string>> columns;  // each column's values, in row order
  std::vector<std::uint64_t> row_group_rows;
  std::string created_by;
  // Per row group and column, the encodings of its data pages in order (0 PLAIN, 8 RLE_DICTIONARY).
  std::vector<std::vector<std::vector<int>>> page_encodings;
};

struct ParquetRead {
  ParquetTable table;
  std::optional<std::string> error;
};

ParquetRead read_parquet(std::string_view file);

}  // namespace corvane::fuzz
