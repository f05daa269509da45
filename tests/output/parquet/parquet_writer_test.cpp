// The Parquet writer's parts: the Thrift compact encoding, the pages' id encoding, and files
// written through ParquetFile read back by the checks' own reader (fuzz/parquet_reader).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/parquet_reader.hpp"
#include "output/parquet/column_chunk.hpp"
#include "output/parquet/page.hpp"
#include "output/parquet/parquet_file.hpp"
#include "output/parquet/thrift_compact.hpp"

namespace corvane::parquet {
namespace {

// Pins encoder output byte for byte by comparing hex dumps with literal strings, then checks whole
// files by a round trip. The round trips go through write_file, which gathers the sink's bytes in
// memory and parses them only once the file is finished, so a test checks read.error before it
// looks at the table. The casts in hex keep bytes from 0x80 up from giving a negative index: 0xAC
// yields digits 10 and 12, "AC".
std::string hex(const std::string& bytes) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    if (!out.empty()) out += ' ';
    out += DIGITS[static_cast<unsigned char>(c) >> 4];
    out += DIGITS[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

TEST(CompactWriter, EncodesFieldsAsTheCompactProtocolSays) {
  struct Case {
    const char* what;
    void (*write)(CompactWriter&);
    std::string bytes;
  };
  // A short field header is one byte, the id delta in the high four bits and the type in the low
  // four, so id 1 as an i32 (type 5) is 15. Var-ints go low seven bits first: 300 is 2 * 128 + 44,
  // giving 2C with the continuation bit set, AC, then 02. The long header leaves the delta at 0
  // and adds the zigzagged id: 20 becomes 28.
  const Case cases[] = {
      {"i32 0 as field 1", [](CompactWriter& w) { w.field_i32(1, 0); }, "15 00"},
      {"i32 -1 zigzags to 1", [](CompactWriter& w) { w.field_i32(1, -1); }, "15 01"},
      {"i32 150: zigzag 300 in two var-int bytes", [](CompactWriter& w) { w.field_i32(1, 150); },
       "15 AC 02"},
      {"an id delta past 15 takes the long header", [](CompactWriter& w) { w.field_i64(20, 1); },
       "06 28 02"},
      {"ids ascending by deltas",
       [](CompactWriter& w) {
         // Deltas count from the previous field: 3 - 0 gives 35, then 5 - 3 gives 26.
         w.field_i32(3, 1);
         w.field_i64(5, 2);
       },
       "35 02 26 04"},
      {"binary: length then bytes", [](CompactWriter& w) { w.field_binary(4, "ab"); },
       "48 02 61 62"},
      {"booleans are their type",
       [](CompactWriter& w) {
         w.field_bool(1, true);
         w.field_bool(2, false);
       },
       "11 12"},
      {"the STRING logical type: an empty struct in a union",
       [](CompactWriter& w) {
         // Each end_struct writes one 00 stop byte, the inner struct's first.
         w.begin_struct(10);
         w.begin_struct(1);
         w.end_struct();
         w.end_struct();
       },
       "AC 1C 00 00"},
      {"a nested struct restarts the deltas, and its end restores them",
       [](CompactWriter& w) {
         w.field_i32(1, 0);
         w.begin_struct(2);
         w.field_i32(1, 0);
         w.end_struct();
         // The delta counts from the struct's own id, 2, so the header is 15; counting from the
         // inner field 1 would give 25.
         w.field_i32(3, 0);
       },
       "15 00 1C 15 00 00 15 00"},
      {"a short list",
       [](CompactWriter& w) {
         // 29 is the list field; 25 packs the size 2 above the element type 5. From 15 elements
         // on, the size nibble is F and the size follows as a var-int.
         w.begin_list(2, CompactType::I32, 2);
         w.element_i32(0);
         w.element_i32(8);
       },
       "29 25 00 10"},
      {"a list of 15 takes the long size",
       [](CompactWriter& w) { w.begin_list(1, CompactType::Binary, 15); }, "19 F8 0F"},
  };
  for (const Case& c : cases) {
    std::string out;
    CompactWriter w(out);
    c.write(w);
    EXPECT_EQ(hex(out), c.bytes) << c.what;
  }
  std::string out;
  CompactWriter w(out);
  w.end_struct();
  EXPECT_EQ(hex(out), "00") << "the outermost struct's stop";
}

TEST(Page, DictionaryIdsFollowTheHybridEncoding) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> ids;
    int bit_width;
    std::string bytes;
  };
  // The first byte is the bit width. Each part then has a var-int header: odd for bit-packed
  // groups of eight, even for a run with its length doubled. Ten repeats give 14 (20) and the
  // value 05; one group gives 03. Packing fills from the low bit, so 1, 1, 0 in one bit each is
  // 03.
  const Case cases[] = {
      // The example of the format's documents: 0 to 7 in three bits.
      {"one bit-packed group", {0, 1, 2, 3, 4, 5, 6, 7}, 3, "03 03 88 C6 FA"},
      {"a short last group is padded", {1, 1, 0}, 1, "01 03 03"},
      {"eight repeats from a group boundary are one run",
       {5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
       3,
       "03 14 05"},
      {"a run after a group",
       {1, 0, 1, 0, 1, 0, 1, 0, 3, 3, 3, 3, 3, 3, 3, 3},
       2,
       "02 03 11 11 10 03"},
      {"values over a byte take two in a run",
       {300, 300, 300, 300, 300, 300, 300, 300},
       9,
       "09 10 2C 01"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_dictionary_ids(out, c.ids, c.bit_width);
    EXPECT_EQ(hex(out), c.bytes) << c.what;
  }
  // The argument is the number of entries, so the highest id is one less: 256 entries end at id
  // 255 and fit in 8 bits. A single entry still takes one bit.
  EXPECT_EQ(id_bit_width(1), 1);
  EXPECT_EQ(id_bit_width(2), 1);
  EXPECT_EQ(id_bit_width(3), 2);
  EXPECT_EQ(id_bit_width(256), 8);
  EXPECT_EQ(id_bit_width(257), 9);
}

struct Written {
  std::string bytes;
  fuzz::ParquetRead read;
};

// Rows of (email, first, last) through a ParquetFile with small pages, dictionaries and row
// groups, so that a few rows show every boundary.
Written write_file(const std::vector<std::vector<std::string>>& rows, Codec codec,
                   std::size_t dictionary_bytes, std::uint64_t rows_per_group) {
  Written w;
  ParquetFile file(
      {.columns = {"email", "first_name", "last_name"},
       .chunks = {.codec = codec, .page_bytes = 64, .dictionary_bytes = dictionary_bytes},
       .rows_per_group = rows_per_group,
       .created_by = "corvane test"},
      [&w](std::string_view bytes) -> std::optional<IoError> {
        w.bytes.append(bytes);
        return std::nullopt;
      });
  std::size_t r = 0;
  while (r < rows.size()) {
    // A batch never crosses a row group, so 40 rows at 32 per group go in as 32 and 8.
    const std::size_t n = std::min<std::size_t>(rows.size() - r, file.rows_left_in_group());
    PlainPages emails(codec, 64);
    for (std::size_t i = r; i < r + n; ++i) emails.add(rows[i][0]);
    // Closes the last, partly filled page before the pages are handed over.
    emails.close_page();
    EXPECT_FALSE(file.add_first_column(emails.pages(), emails.counts(), emails.range()));
    for (std::size_t i = r; i < r + n; ++i) {
      file.add(1, rows[i][1], value_hash(rows[i][1]));
      file.add(2, rows[i][2], value_hash(rows[i][2]));
    }
    // Counts the rows only after all three columns hold their n values.
    EXPECT_FALSE(file.add_rows(n));
    r += n;
  }
  EXPECT_FALSE(file.finish());
  // Parquet keeps its metadata in a footer, so the bytes can be read only after finish.
  w.read = fuzz::read_parquet(w.bytes);
  return w;
}

TEST(ParquetFile, RowsReadBackInEachCodecAcrossPagesGroupsAndTheDictionaryBound) {
  std::vector<std::vector<std::string>> rows;
  const std::vector<std::string> firsts = {"Zoë", "Ann", "ann", "Émile", "", "O'Brien"};
  for (std::size_t i = 0; i < 40; ++i) {
    rows.push_back({"user" + std::to_string(i) + "@example.com",
                    // New names from row 20 on, which a bound of 64 bytes cannot all hold.
                    i < 20 ? firsts[i % firsts.size()] : "Name" + std::to_string(i),
                    i < 30 ? "Lee" : "Łukasiewicz"});
  }
  for (const Codec codec : {Codec::None, Codec::Snappy, Codec::Zstd}) {
    const Written w = write_file(rows, codec, 64, 32);
    ASSERT_FALSE(w.read.error) << *w.read.error;
    const fuzz::ParquetTable& t = w.read.table;
    EXPECT_EQ(t.created_by, "corvane test");
    EXPECT_EQ(t.row_group_rows, (std::vector<std::uint64_t>{32, 8}));
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t c = 0; c < 3; ++c) ASSERT_EQ(t.columns[c][r], rows[r][c]) << r << " " << c;
    }
    // email PLAIN throughout; first_name in ids, then PLAIN once its dictionary is full.
    const auto& first_group = t.page_encodings[0];
    // Encoding 0 is PLAIN and 8 is dictionary ids. In the first group, rows 20 to 31 bring twelve
    // new six-byte first names, 72 bytes against the bound of 64, so that column changes encoding
    // midway. The two last names fit easily.
    for (const int e : first_group[0]) EXPECT_EQ(e, 0);
    EXPECT_EQ(first_group[1].front(), 8);
    EXPECT_EQ(first_group[1].back(), 0);
    for (const int e : first_group[2]) EXPECT_EQ(e, 8);
    EXPECT_GT(first_group[0].size(), 1u) << "pages of 64 bytes";
  }
}

TEST(ParquetFile, AFileOfNoRowsHasItsColumnsAndNoRowGroups) {
  // With no rows the loop in write_file never runs, so finish alone must produce a readable file.
  const Written w = write_file({}, Codec::Snappy, 1024, 10);
  ASSERT_FALSE(w.read.error) << *w.read.error;
  EXPECT_EQ(w.read.table.names, (std::vector<std::string>{"email", "first_name", "last_name"}));
  EXPECT_TRUE(w.read.table.row_group_rows.empty());
  EXPECT_TRUE(w.bytes.starts_with("PAR1"));
}

TEST(ValueRange, OrdersByUnsignedBytes) {
  ValueRange range;
  // As signed chars the bytes of \xC3\xA9 would be negative and sort below "Z"; unsigned, C3 is
  // above 7A, the "z".
  for (const char* v : {"z", "\xC3\xA9", "Z", "zz"}) range.add(v);
  EXPECT_EQ(range.min, "Z");
  EXPECT_EQ(range.max, "\xC3\xA9");
}

}  // namespace
}  // namespace corvane::parquet
