#pragma once
// The footer of a Parquet file (FileMetaData, Thrift compact): the schema of required UTF-8
// text columns, each row group's column chunks with their offsets, sizes, encodings and
// statistics, and the column orders that say the statistics are in byte order.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output/parquet/codec.hpp"
#include "output/parquet/column_chunk.hpp"

namespace corvane::parquet {

struct ChunkPlace {
  std::uint64_t offset = 0;  // of its first page (the dictionary page, if any)
  ChunkSummary summary;
};

struct RowGroupPlace {
  std::uint64_t rows = 0;
  std::vector<ChunkPlace> columns;  // in schema order
};

struct FileDescription {
  std::span<const std::string_view> columns;  // the names, in order
  Codec codec = Codec::Snappy;
  std::span<const RowGroupPlace> row_groups;
  std::string_view created_by;
};

// FileMetaData, encoded.
std::string encode_file_metadata(const FileDescription& file);

}  // namespace corvane::parquet
