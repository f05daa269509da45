/*
 * Encodes what was gathered while the pages were written into one Thrift struct.
 * encode_file_metadata() walks the row groups and hands each column to write_column_chunk(), which
 * adds the statistics and the page counts by encoding. The bare numbers passed to the writer are
 * field ids of the format. A list's size goes out before its elements, so each count has to match
 * what the loop after it writes.
 */
#include "output/parquet/file_metadata.hpp"

#include "output/parquet/thrift_compact.hpp"

namespace corvane::parquet {

namespace {

// The format's Type, FieldRepetitionType and ConvertedType numbers.
constexpr std::int32_t BYTE_ARRAY = 6;
constexpr std::int32_t REQUIRED = 0;
constexpr std::int32_t UTF8 = 0;

// Thrift's integers are signed, while the sizes and counts here are unsigned.
std::int64_t i64(std::uint64_t value) { return static_cast<std::int64_t>(value); }
std::int32_t i32(std::int64_t value) { return static_cast<std::int32_t>(value); }

void write_schema(CompactWriter& w, std::span<const std::string_view> columns) {
  // The schema is a tree laid out flat, root first, so two columns make three elements.
  w.begin_list(2, CompactType::Struct, columns.size() + 1);
  w.begin_element();  // the root
  w.field_binary(4, "schema");
  // The root's number of children, by which a reader knows how many of the following elements
  // belong to it.
  w.field_i32(5, i32(static_cast<std::int64_t>(columns.size())));
  w.end_struct();
  for (const std::string_view name : columns) {
    w.begin_element();
    w.field_i32(1, BYTE_ARRAY);
    w.field_i32(3, REQUIRED);
    w.field_binary(4, name);
    // Both annotations, for readers that know only one of them.
    w.field_i32(6, UTF8);
    w.begin_struct(10);  // LogicalType
    // LogicalType is a union: the member that is present is the whole message, so the struct stays
    // empty.
    w.begin_struct(1);   // STRING
    w.end_struct();
    w.end_struct();
    w.end_struct();
  }
}

void write_statistics(CompactWriter& w, const ValueRange& range) {
  w.begin_struct(12);
  w.field_i64(3, 0);  // null_count: the columns are required
  // Without a value, min and max are empty strings, which would read as real bounds, so they are
  // left out.
  if (!range.empty) {
    w.field_binary(5, range.max);
    w.field_binary(6, range.min);
    // Both bounds are exact, since ValueRange keeps whole values and never shortens them.
    w.field_bool(7, true);
    w.field_bool(8, true);
  }
  w.end_struct();
}

// Counts pages by kind and encoding. A chunk wholly of ids gets two rows, one that fell back after
// some ids three, and a PLAIN one a single row.
void write_encoding_stats(CompactWriter& w, const ChunkSummary& s) {
  struct Row {
    PageType type;
    Encoding encoding;
    std::uint32_t count;
  };
  const Row rows[] = {{PageType::Dictionary, Encoding::Plain, s.dictionary ? 1U : 0U},
                      {PageType::Data, Encoding::RleDictionary, s.data.dictionary_id_pages},
                      {PageType::Data, Encoding::Plain, s.data.plain_pages}};
  // Counted first, because the list header needs the size and kinds without pages are skipped
  // below.
  std::size_t present = 0;
  for (const Row& row : rows) present += row.count != 0 ? 1 : 0;
  w.begin_list(13, CompactType::Struct, present);
  for (const Row& row : rows) {
    if (row.count == 0) continue;
    w.begin_element();
    w.field_i32(1, static_cast<std::int32_t>(row.type));
    w.field_i32(2, static_cast<std::int32_t>(row.encoding));
    w.field_i32(3, static_cast<std::int32_t>(row.count));
    w.end_struct();
  }
}

void write_column_chunk(CompactWriter& w, std::string_view name, Codec codec,
                        const ChunkPlace& place) {
  const ChunkSummary& s = place.summary;
  // The dictionary page leads the chunk: at offset 1000 with 200 compressed bytes of dictionary,
  // header included, the data pages start at 1200.
  const std::uint64_t data_offset = place.offset + (s.dictionary ? s.dictionary->compressed : 0);
  w.begin_element();
  w.field_i64(2, i64(place.offset));
  w.begin_struct(3);  // ColumnMetaData
  w.field_i32(1, BYTE_ARRAY);
  std::vector<Encoding> encodings;
  // PLAIN is listed for the dictionary page too, even when every data page holds ids.
  if (s.dictionary || s.data.plain_pages != 0) encodings.push_back(Encoding::Plain);
  if (s.data.dictionary_id_pages != 0) encodings.push_back(Encoding::RleDictionary);
  w.begin_list(2, CompactType::I32, encodings.size());
  for (const Encoding e : encodings) w.element_i32(static_cast<std::int32_t>(e));
  w.begin_list(3, CompactType::Binary, 1);
  w.element_binary(name);
  w.field_i32(4, static_cast<std::int32_t>(codec));
  w.field_i64(5, i64(s.data.values));
  w.field_i64(6, i64(s.uncompressed()));
  w.field_i64(7, i64(s.compressed()));
  w.field_i64(9, i64(data_offset));
  // Left out when there is no dictionary, since its presence tells a reader to expect one.
  if (s.dictionary) w.field_i64(11, i64(place.offset));
  write_statistics(w, s.range);
  write_encoding_stats(w, s);
  w.end_struct();
  w.end_struct();
}

}  // namespace

std::string encode_file_metadata(const FileDescription& file) {
  std::string out;
  // The writer starts inside the outermost struct, so there is no begin for it, only the
  // end_struct() at the bottom.
  CompactWriter w(out);
  w.field_i32(1, 1);  // version: 1, which every reader takes
  write_schema(w, file.columns);
  std::uint64_t rows = 0;
  // Summed ahead of the groups, because the total is written before their list.
  for (const RowGroupPlace& group : file.row_groups) rows += group.rows;
  w.field_i64(3, i64(rows));
  w.begin_list(4, CompactType::Struct, file.row_groups.size());
  for (const RowGroupPlace& group : file.row_groups) {
    w.begin_element();
    w.begin_list(1, CompactType::Struct, group.columns.size());
    std::uint64_t uncompressed = 0;
    std::uint64_t compressed = 0;
    for (std::size_t c = 0; c < group.columns.size(); ++c) {
      // Names and chunks are paired by position, so a group's columns must be in schema order and
      // no more than the schema has.
      write_column_chunk(w, file.columns[c], file.codec, group.columns[c]);
      uncompressed += group.columns[c].summary.uncompressed();
      compressed += group.columns[c].summary.compressed();
    }
    // The group's total size is the uncompressed one; the compressed total follows as field 6.
    w.field_i64(2, i64(uncompressed));
    w.field_i64(3, i64(group.rows));
    w.field_i64(5, i64(group.columns.empty() ? 0 : group.columns.front().offset));
    w.field_i64(6, i64(compressed));
    w.end_struct();
  }
  w.field_binary(6, file.created_by);
  // One order per column. Readers need it to trust fields 5 and 6 of the statistics, whose meaning
  // depends on how values compare.
  w.begin_list(7, CompactType::Struct, file.columns.size());
  for (std::size_t c = 0; c < file.columns.size(); ++c) {
    w.begin_element();
    w.begin_struct(1);  // TYPE_ORDER
    w.end_struct();
    w.end_struct();
  }
  w.end_struct();
  return out;
}

}  // namespace corvane::parquet
