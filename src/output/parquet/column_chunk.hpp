#pragma once
// A column chunk: one column's pages within one row group, and what the footer says of it.
// Text columns with few distinct values (names) are dictionary-encoded: a dictionary page of
// the chunk's distinct values, then data pages of ids into it. A chunk whose dictionary would
// grow past its bound keeps the dictionary it has and writes the rest of its values PLAIN.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/parquet/codec.hpp"
#include "output/parquet/page.hpp"

namespace corvane::parquet {

// What the footer says of a column chunk, besides where it lies.
struct ChunkSummary {
  PageCounts data;
  ValueRange range;
  // The dictionary page, which comes first, if the chunk has one.
  std::optional<PageSizes> dictionary;
  std::uint32_t dictionary_values = 0;

  std::uint64_t uncompressed() const {
    return data.sizes.uncompressed + (dictionary ? dictionary->uncompressed : 0);
  }
  std::uint64_t compressed() const {
    return data.sizes.compressed + (dictionary ? dictionary->compressed : 0);
  }
};

// The hash a dictionary finds a value by (any fixed function of the bytes; computed where the
// value is made, so that the writing thread need not).
std::uint32_t value_hash(std::string_view value);

class DictionaryChunk {
 public:
  // Data pages of about `page_bytes`; the dictionary's values take at most `dictionary_bytes`
  // PLAIN-encoded.
  DictionaryChunk(Codec codec, std::size_t page_bytes, std::size_t dictionary_bytes);

  // `hash` is value_hash(value).
  void add(std::string_view value, std::uint32_t hash);
  // Appends the chunk to `out` (its dictionary page, then its data pages) and starts the next.
  ChunkSummary finish(std::string& out);

  // Whether the chunk has gone over to PLAIN.
  bool fell_back() const { return fell_back_; }

 private:
  // The id of `value`, added if new; none if the dictionary cannot take it.
  std::optional<std::uint32_t> find_or_add(std::string_view value, std::uint32_t hash);
  std::string_view entry(std::uint32_t id) const;
  void grow_table();
  void close_id_page();

  Codec codec_;
  std::size_t page_bytes_;
  std::size_t dictionary_bytes_;
  std::string dictionary_;              // the values, PLAIN: the dictionary page's body
  std::vector<std::uint32_t> offsets_;  // where each id's value starts in dictionary_
  std::vector<std::uint64_t> slots_;    // hash << 32 | (id + 1); 0 is free
  std::vector<std::uint32_t> ids_;      // of the data page being filled
  std::string id_pages_;
  PageCounts id_counts_;
  bool fell_back_ = false;
  PlainPages plain_;
};

}  // namespace corvane::parquet
