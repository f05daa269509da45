#pragma once
// Records as one Parquet file: three required UTF-8 text columns, email (PLAIN) and
// first_name and last_name (dictionary-encoded, PLAIN past the dictionary's bound), in row
// groups of at most PARQUET_ROWS_PER_GROUP rows and data pages of about PARQUET_PAGE_BYTES,
// compressed with --compression, with each column chunk's statistics in byte order.
//
// The work is split where it can run in parallel: `append`, which the record writer runs on
// its helper threads, makes the email pages whole (encoded and compressed) and hashes the
// names; the encoder (see Format::encoder), on the writing thread, numbers the names in each
// chunk's dictionary, writes the email pages to the file as they come, holds the name chunks
// until their row group ends, and writes the footer at its commit. Page and row group
// boundaries follow from the rows' positions alone, so the file is the same on any number of
// threads.

#include <cstdint>
#include <memory>

#include "output/format.hpp"

namespace corvane {

inline constexpr std::uint64_t PARQUET_ROWS_PER_GROUP = 1'000'000;
inline constexpr std::size_t PARQUET_PAGE_BYTES = std::size_t{1} << 20;
// A name chunk's dictionary holds at most this many bytes of names (PLAIN-encoded).
inline constexpr std::size_t PARQUET_DICTIONARY_BYTES = std::size_t{1} << 20;

std::unique_ptr<Format> make_parquet_format(const FormatOptions& options);

}  // namespace corvane
