#pragma once
// One row group while it is written. Its first column is PLAIN and comes already made into
// pages, which go to the file at once (nothing in them waits for later rows); the other
// columns are dictionary chunks, held until the group ends, since a chunk's dictionary page
// comes before its data pages.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output/parquet/column_chunk.hpp"
#include "output/parquet/file_metadata.hpp"

namespace corvane::parquet {

struct ChunkSettings {
  Codec codec = Codec::Snappy;
  std::size_t page_bytes = std::size_t{1} << 20;
  std::size_t dictionary_bytes = std::size_t{1} << 20;
};

class RowGroup {
 public:
  // `columns` counts the first one too.
  RowGroup(std::size_t columns, const ChunkSettings& settings);

  // Starts a group whose first page lies at `offset` in the file.
  void start(std::uint64_t offset);
  bool started() const { return started_; }
  // Pages of the first column, written to the file right after those before.
  void add_first_column(const PageCounts& counts, const ValueRange& range);
  // The value of `column` (1 or more) in the next row.
  void add(std::size_t column, std::string_view value, std::uint32_t hash) {
    held_[column - 1].add(value, hash);
  }
  void add_rows(std::uint64_t rows) { rows_ += rows; }
  std::uint64_t rows() const { return rows_; }

  // Appends the held columns to `out`, which goes to the file right after the first column's
  // pages; returns what the footer says of the group and starts none.
  RowGroupPlace finish(std::string& out);

 private:
  std::vector<DictionaryChunk> held_;
  bool started_ = false;
  std::uint64_t offset_ = 0;
  std::uint64_t rows_ = 0;
  ChunkSummary first_;
};

}  // namespace corvane::parquet
