/*
 * Gathers one row group's columns and works out where each chunk lies. The first column is only
 * counted here, while the others are held and written out one after another by finish().
 */
#include "output/parquet/row_group.hpp"

namespace corvane::parquet {

RowGroup::RowGroup(std::size_t columns, const ChunkSettings& settings) {
  // `columns` must be at least 1, or the unsigned subtraction wraps.
  held_.reserve(columns - 1);
  for (std::size_t c = 1; c < columns; ++c) {
    held_.emplace_back(settings.codec, settings.page_bytes, settings.dictionary_bytes);
  }
}

void RowGroup::start(std::uint64_t offset) {
  started_ = true;
  offset_ = offset;
  rows_ = 0;
  first_ = {};
}

void RowGroup::add_first_column(const PageCounts& counts, const ValueRange& range) {
  first_.data.add(counts);
  first_.range.add(range);
}

RowGroupPlace RowGroup::finish(std::string& out) {
  RowGroupPlace place{.rows = rows_, .columns = {}};
  place.columns.push_back({.offset = offset_, .summary = std::move(first_)});
  // Chunks lie back to back: a first column of 50 bytes at offset 100 puts the second at 150.
  std::uint64_t offset = offset_ + place.columns.front().summary.compressed();
  for (DictionaryChunk& chunk : held_) {
    ChunkSummary summary = chunk.finish(out);
    const std::uint64_t size = summary.compressed();
    place.columns.push_back({.offset = offset, .summary = std::move(summary)});
    offset += size;
  }
  started_ = false;
  first_ = {};
  return place;
}

}  // namespace corvane::parquet
