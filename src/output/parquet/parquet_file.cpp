/*
 * Sends a Parquet file to the sink strictly forwards, counting bytes so that the footer can say
 * where everything lies. For each batch the caller gives the first column's pages and the other
 * columns' values, then add_rows(), which may close the group. A group opens by itself with the
 * next batch. finish() comes last.
 */
#include "output/parquet/parquet_file.hpp"

#include <utility>

namespace corvane::parquet {

namespace {

constexpr std::string_view MAGIC = "PAR1";

}  // namespace

ParquetFile::ParquetFile(FileSettings settings, Sink sink)
    : settings_(std::move(settings)),
      sink_(std::move(sink)),
      group_(settings_.columns.size(), settings_.chunks) {}

// All output passes through here, because the footer's offsets are derived from offset_.
std::optional<IoError> ParquetFile::put(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  offset_ += bytes.size();
  return sink_(bytes);
}

std::optional<IoError> ParquetFile::start_group() {
  if (group_.started()) return std::nullopt;
  if (offset_ == 0) {
    if (auto error = put(MAGIC)) return error;
  }
  // Read after the magic has gone out, so the first group starts at offset 4.
  group_.start(offset_);
  return std::nullopt;
}

std::uint64_t ParquetFile::rows_left_in_group() const {
  return settings_.rows_per_group - (group_.started() ? group_.rows() : 0);
}

std::optional<IoError> ParquetFile::add_first_column(std::string_view pages,
                                                     const PageCounts& counts,
                                                     const ValueRange& range) {
  if (auto error = start_group()) return error;
  group_.add_first_column(counts, range);
  return put(pages);
}

std::optional<IoError> ParquetFile::add_rows(std::uint64_t rows) {
  if (auto error = start_group()) return error;
  group_.add_rows(rows);
  if (group_.rows() >= settings_.rows_per_group) return end_group();
  return std::nullopt;
}

// The offsets that group_.finish() works out hold only if held_ is the very next thing written.
std::optional<IoError> ParquetFile::end_group() {
  held_.clear();
  groups_.push_back(group_.finish(held_));
  return put(held_);
}

std::optional<IoError> ParquetFile::finish() {
  // A group that filled up exactly has already been closed, so no empty one follows it.
  if (group_.started() && group_.rows() != 0) {
    if (auto error = end_group()) return error;
  }
  // A file without rows has not had its opening magic yet.
  std::string tail(offset_ == 0 ? MAGIC : "");
  const std::string footer = encode_file_metadata({.columns = settings_.columns,
                                                   .codec = settings_.chunks.codec,
                                                   .row_groups = groups_,
                                                   .created_by = settings_.created_by});
  tail += footer;
  const auto length = static_cast<std::uint32_t>(footer.size());
  // Little endian: a footer of 300 bytes gives 2C 01 00 00. Readers start from the end of the file
  // and use this to find the footer.
  for (int i = 0; i < 4; ++i) tail.push_back(static_cast<char>(length >> (8 * i)));
  tail += MAGIC;
  return put(tail);
}

}  // namespace corvane::parquet
