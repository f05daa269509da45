#pragma once
// Parquet pages of a required, flat BYTE_ARRAY column: a page header (Thrift compact) and the
// page's values, compressed. A required column at the top level has no repetition or
// definition levels, so a data page's body is its values alone: PLAIN (each value's 4-byte
// little-endian length, then its bytes), or dictionary ids (their bit width in one byte, then
// the RLE/bit-packing hybrid without a length prefix). A dictionary page holds the dictionary's
// values PLAIN.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "output/parquet/codec.hpp"

namespace corvane::parquet {

// The format's Encoding and PageType numbers.
enum class Encoding : std::int32_t { Plain = 0, Rle = 3, RleDictionary = 8 };
enum class PageType : std::int32_t { Data = 0, Dictionary = 2 };

// What a page costs, header included, as a column chunk's metadata counts it.
struct PageSizes {
  std::uint64_t uncompressed = 0;
  std::uint64_t compressed = 0;
};

// Appends one page to `out`: its header, then `body` compressed with `codec`.
PageSizes append_page(std::string& out, PageType type, Encoding encoding, std::uint32_t values,
                      std::string_view body, Codec codec);

// A value PLAIN-encoded.
inline void append_plain(std::string& out, std::string_view value) {
  const auto length = static_cast<std::uint32_t>(value.size());
  char prefix[4];
  for (int i = 0; i < 4; ++i) prefix[i] = static_cast<char>(length >> (8 * i));
  out.append(prefix, 4);
  out.append(value);
}

// The bits the ids below `count` need (at least 1).
int id_bit_width(std::uint32_t count);

// The body of an RLE_DICTIONARY data page: `bit_width`, then `ids` as runs of one repeated id
// where at least eight repeat from a group boundary, and bit-packed groups of eight elsewhere
// (the last group padded with zeros).
void append_dictionary_ids(std::string& out, std::span<const std::uint32_t> ids, int bit_width);

// The least and the greatest value seen, in byte order (the column order of UTF-8 text).
struct ValueRange {
  std::string min;
  std::string max;
  bool empty = true;

  void add(std::string_view value) {
    if (empty) {
      min = max = value;
      empty = false;
    } else if (less(value, min)) {
      min = value;
    } else if (less(max, value)) {
      max = value;
    }
  }
  void add(const ValueRange& other) {
    if (other.empty) return;
    add(other.min);
    add(other.max);
  }
  static bool less(std::string_view a, std::string_view b) {
    // string_view compares with char_traits<char>::compare, which is memcmp: unsigned bytes.
    return a < b;
  }
};

// Counts of a column chunk's pages by kind, and their sizes: what its metadata says.
struct PageCounts {
  std::uint64_t values = 0;  // in data pages
  PageSizes sizes;
  std::uint32_t plain_pages = 0;
  std::uint32_t dictionary_id_pages = 0;

  void add(const PageCounts& other) {
    values += other.values;
    sizes.uncompressed += other.sizes.uncompressed;
    sizes.compressed += other.sizes.compressed;
    plain_pages += other.plain_pages;
    dictionary_id_pages += other.dictionary_id_pages;
  }
};

// Values PLAIN-encoded into data pages of about `page_bytes` each (a page closes once its body
// reaches that), appended to `pages()`, with their counts and range.
class PlainPages {
 public:
  PlainPages(Codec codec, std::size_t page_bytes) : codec_(codec), page_bytes_(page_bytes) {}

  void add(std::string_view value) {
    append_plain(body_, value);
    ++body_values_;
    range_.add(value);
    if (body_.size() >= page_bytes_) close_page();
  }
  // Closes the page being filled, if it holds a value.
  void close_page();

  std::string& pages() { return pages_; }
  const PageCounts& counts() const { return counts_; }
  const ValueRange& range() const { return range_; }

 private:
  Codec codec_;
  std::size_t page_bytes_;
  std::string body_;
  std::uint32_t body_values_ = 0;
  std::string pages_;
  PageCounts counts_;
  ValueRange range_;
};

}  // namespace corvane::parquet
