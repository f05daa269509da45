/*
 * Builds the bytes of pages. append_page() compresses a finished body and puts a Thrift header
 * before it; the dictionary chunk and PlainPages both end their pages through it.
 * append_dictionary_ids() makes the body of an id page by choosing between repeated runs and
 * bit-packed groups.
 */
#include "output/parquet/page.hpp"

#include <bit>

#include "output/parquet/thrift_compact.hpp"

namespace corvane::parquet {

PageSizes append_page(std::string& out, PageType type, Encoding encoding, std::uint32_t values,
                      std::string_view body, Codec codec) {
  // Kept between calls to reuse its memory. compress() appends, so it has to be cleared each time.
  thread_local std::string compressed;
  compressed.clear();
  // Compression comes before the header, which states the compressed size.
  compress(codec, body, compressed);
  const std::size_t start = out.size();
  CompactWriter header(out);
  header.field_i32(1, static_cast<std::int32_t>(type));
  header.field_i32(2, static_cast<std::int32_t>(body.size()));
  header.field_i32(3, static_cast<std::int32_t>(compressed.size()));
  if (type == PageType::Data) {
    header.begin_struct(5);  // DataPageHeader
    header.field_i32(1, static_cast<std::int32_t>(values));
    header.field_i32(2, static_cast<std::int32_t>(encoding));
    // The levels' encodings, though a required flat column writes no levels.
    header.field_i32(3, static_cast<std::int32_t>(Encoding::Rle));
    header.field_i32(4, static_cast<std::int32_t>(Encoding::Rle));
    header.end_struct();
  } else {
    header.begin_struct(7);  // DictionaryPageHeader
    header.field_i32(1, static_cast<std::int32_t>(values));
    header.field_i32(2, static_cast<std::int32_t>(encoding));
    header.end_struct();
  }
  header.end_struct();
  const std::size_t header_bytes = out.size() - start;
  out.append(compressed);
  // The header is never compressed, so it adds the same to both: a header of 20 bytes with a body
  // of 100 compressed to 60 gives 120 and 80.
  return {header_bytes + body.size(), header_bytes + compressed.size()};
}

// The greatest id is count - 1: 4 ids need 2 bits and 5 need 3. The test also keeps a count of 0
// from wrapping round.
int id_bit_width(std::uint32_t count) {
  return count <= 2 ? 1 : static_cast<int>(std::bit_width(count - 1));
}

namespace {

// Eight ids of `bit_width` bits, least significant bit first, as bit_width bytes.
void append_group(std::string& out, const std::uint32_t* ids, int bit_width) {
  // At most 7 bits wait here when up to 32 more arrive, so 64 are ample. Eight ids always fill
  // whole bytes: at width 1, the ids 1,0,1,1,0,0,0,0 give 0x0D.
  std::uint64_t buffer = 0;
  int bits = 0;
  for (int i = 0; i < 8; ++i) {
    buffer |= std::uint64_t{ids[i]} << bits;
    bits += bit_width;
    while (bits >= 8) {
      out.push_back(static_cast<char>(buffer & 0xFF));
      buffer >>= 8;
      bits -= 8;
    }
  }
}

// The length of the run of equal ids from `at`.
std::size_t run_at(std::span<const std::uint32_t> ids, std::size_t at) {
  std::size_t end = at + 1;
  while (end < ids.size() && ids[end] == ids[at]) ++end;
  return end - at;
}

// As long as one bit-packed group, so a repeated run always stands in for at least a whole group.
constexpr std::size_t MIN_REPEATED_RUN = 8;

}  // namespace

void append_dictionary_ids(std::string& out, std::span<const std::uint32_t> ids, int bit_width) {
  out.push_back(static_cast<char>(bit_width));
  // A repeated id is stored in whole bytes: width 3 takes one, width 9 two.
  const int value_bytes = (bit_width + 7) / 8;
  std::size_t at = 0;
  while (at < ids.size()) {
    const std::size_t run = run_at(ids, at);
    if (run >= MIN_REPEATED_RUN) {
      // A low bit of 0 marks a repeated run. A run of 100 has the header 200, written as the bytes
      // C8 01.
      CompactWriter::append_varint(out, std::uint64_t{run} << 1);
      for (int i = 0; i < value_bytes; ++i) out.push_back(static_cast<char>(ids[at] >> (8 * i)));
      at += run;
      continue;
    }
    // Groups of eight until a repeated run starts at a group boundary, or the ids end.
    std::size_t end = at + 8;
    while (end < ids.size() && run_at(ids, end) < MIN_REPEATED_RUN) end += 8;
    // `end` may lie past the ids. Ten distinct ids make two groups, with the header 2 * 2 + 1 = 5;
    // the page header's value count tells readers to ignore the padding.
    const std::size_t groups = (end - at) / 8;
    CompactWriter::append_varint(out, (std::uint64_t{groups} << 1) | 1);
    std::uint32_t padded[8];
    for (std::size_t g = at; g < end; g += 8) {
      const std::uint32_t* group = ids.data() + g;
      // Only the last group can be short; it is copied so that append_group() does not read past
      // the ids.
      if (g + 8 > ids.size()) {
        std::fill(std::begin(padded), std::end(padded), 0);
        std::copy(ids.begin() + static_cast<std::ptrdiff_t>(g), ids.end(), padded);
        group = padded;
      }
      append_group(out, group, bit_width);
    }
    at = end;
  }
}

void PlainPages::close_page() {
  if (body_values_ == 0) return;
  const PageSizes sizes =
      append_page(pages_, PageType::Data, Encoding::Plain, body_values_, body_, codec_);
  counts_.add({.values = body_values_, .sizes = sizes, .plain_pages = 1});
  // Only the page's own state is reset; pages_, counts_ and range_ go on to cover the whole chunk.
  body_.clear();
  body_values_ = 0;
}

}  // namespace corvane::parquet
