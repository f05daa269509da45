/*
 * Decodes a Parquet file from its bytes with a small parser of its own, leaving only decompression
 * to snappy and zstd. `read_parquet` calls `read_table`, which checks both ends of the file,
 * decodes the footer into a tree of `Value` through `CompactReader`, and takes column names and
 * chunk positions from that tree. For each chunk `read_chunk` walks the pages in file order,
 * decompresses them and turns them into strings, either directly or through the chunk's
 * dictionary. Every broken expectation throws `Bad`, which `read_parquet` turns into an error
 * text, so the first problem found ends the reading.
 */
#include "fuzz/parquet_reader.hpp"

#include <fmt/format.h>
#include <snappy.h>
#include <zstd.h>

#include <cstring>
#include <map>
#include <stdexcept>

namespace corvane::fuzz {

namespace {

// Thrown from any depth of the decoding, so that the helpers can return plain values; its text
// becomes the reported error.
struct Bad : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A Thrift compact value, kept whole: integers, binary, booleans, lists and structs.
struct Value {
  // The compact protocol's type code. Members that do not belong to the type keep their defaults,
  // so `number` read from a binary field is 0, not an error.
  int type = 0;
  std::int64_t number = 0;
  std::string bytes;
  std::vector<Value> list;
  std::map<int, Value> fields;

  // Turns an absent field into `Bad` instead of inserting an empty one. The reference points into
  // this value and lives no longer than it does.
  const Value& at(int id) const {
    const auto found = fields.find(id);
    if (found == fields.end()) throw Bad(fmt::format("field {} missing", id));
    return found->second;
  }
  bool has(int id) const { return fields.count(id) != 0; }
};

// A cursor over bytes it does not own. `read_struct` and `read_value` call each other for nested
// data and share the one position; binary values are copied out, so a `Value` may outlive the
// input.
class CompactReader {
 public:
  explicit CompactReader(std::string_view in) : in_(in) {}

  // Reads fields until a zero byte. A header byte holds the type in its low half and the step from
  // the previous field id in its high half: 0x15 at the start of a struct is field 1 of type 5. A
  // step of 0 means that the id follows as a zigzag varint. Ids count afresh in each nested
  // struct, hence the local `last`.
  Value read_struct() {
    Value v;
    v.type = 12;
    int last = 0;
    for (;;) {
      const std::uint8_t header = byte();
      if (header == 0) return v;
      const int type = header & 0x0F;
      const int delta = header >> 4;
      const int id = delta != 0 ? last + delta : static_cast<int>(unzigzag(varint()));
      last = id;
      v.fields[id] = read_value(type);
    }
  }
  // Bytes consumed so far: `read_chunk` finds a page's body with it, and `read_table` checks that
  // the footer was used up.
  std::size_t position() const { return at_; }

 private:
  std::uint8_t byte() {
    if (at_ >= in_.size()) throw Bad("Thrift data cut short");
    return static_cast<std::uint8_t>(in_[at_++]);
  }
  // Seven bits a byte, lowest first, the top bit meaning that more follow: 0xAC 0x02 gives 44 + (2
  // << 7) = 300. A tenth byte that still asks for more is refused.
  std::uint64_t varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const std::uint8_t b = byte();
      value |= std::uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80) == 0) return value;
    }
    throw Bad("varint too long");
  }
  // Maps 0, 1, 2, 3 to 0, -1, 1, -2, so that small negative numbers stay short.
  static std::int64_t unzigzag(std::uint64_t n) {
    return static_cast<std::int64_t>(n >> 1) ^ -static_cast<std::int64_t>(n & 1);
  }
  Value read_value(int type) {
    Value v;
    v.type = type;
    switch (type) {
      // A boolean field has no bytes after its header; the type code itself is the value.
      case 1:
      case 2:
        v.number = type == 1 ? 1 : 0;
        return v;
      case 3:
        v.number = static_cast<std::int8_t>(byte());
        return v;
      case 4:
      case 5:
      case 6:
        v.number = unzigzag(varint());
        return v;
      case 8: {
        const std::uint64_t length = varint();
        // Compared with the bytes left, not as a sum with `at_`, so a huge length cannot wrap
        // around.
        if (length > in_.size() - at_) throw Bad("binary past the end");
        v.bytes = std::string(in_.substr(at_, length));
        at_ += length;
        return v;
      }
      case 9: {
        const std::uint8_t header = byte();
        std::uint64_t size = header >> 4;
        // The high half holds sizes up to 14; 15 means that the size follows as a varint. So 0x3C
        // starts a list of three structs.
        if (size == 15) size = varint();
        const int element = header & 0x0F;
        for (std::uint64_t i = 0; i < size; ++i) {
          if (element == 2 || element == 1) {
            Value b;
            b.type = 1;
            b.number = byte();
            v.list.push_back(b);
          } else {
            v.list.push_back(element == 12 ? read_struct() : read_value(element));
          }
        }
        return v;
      }
      case 12:
        return read_struct();
      default:
        throw Bad(fmt::format("Thrift type {} is not one this program writes", type));
    }
  }

  std::string_view in_;
  std::size_t at_ = 0;
};

// Copied with `memcpy` because the four bytes may sit at any alignment; they are taken in the
// machine's byte order.
std::uint32_t u32_at(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) throw Bad("length prefix past the end");
  std::uint32_t v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

// Each value is a four-byte length and then its bytes, so "abc" takes seven. The `count` values
// must fill `body` exactly. Serves dictionary pages and plain data pages alike.
std::vector<std::string> plain_values(std::string_view body, std::int64_t count) {
  std::vector<std::string> values;
  std::size_t at = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::uint32_t length = u32_at(body, at);
    at += 4;
    if (length > body.size() - at) throw Bad("PLAIN value past the page's end");
    values.emplace_back(body.substr(at, length));
    at += length;
  }
  if (at != body.size()) throw Bad("bytes after a PLAIN page's values");
  return values;
}

// The RLE/bit-packing hybrid, as Encodings.md describes it.
std::vector<std::uint32_t> hybrid_ids(std::string_view body, std::int64_t count) {
  if (body.empty()) throw Bad("dictionary page without a bit width");
  const int width = static_cast<std::uint8_t>(body[0]);
  if (width > 32) throw Bad("bit width over 32");
  std::size_t at = 1;
  std::vector<std::uint32_t> ids;
  auto varint = [&] {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      if (at >= body.size() || shift > 63) throw Bad("run header cut short");
      const auto b = static_cast<std::uint8_t>(body[at++]);
      value |= std::uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80) == 0) return value;
    }
  };
  while (static_cast<std::int64_t>(ids.size()) < count) {
    const std::uint64_t header = varint();
    // The low bit chooses the kind of run: header 10 is one value repeated 5 times, header 3 is
    // one bit-packed group of 8 values.
    if ((header & 1) == 0) {
      const std::uint64_t run = header >> 1;
      std::uint32_t value = 0;
      // The repeated value takes whole bytes, low byte first: one for a width of 3, none for a
      // width of 0, which leaves the value 0.
      for (int i = 0; i < (width + 7) / 8; ++i) {
        if (at >= body.size()) throw Bad("repeated value cut short");
        value |= std::uint32_t{static_cast<std::uint8_t>(body[at++])} << (8 * i);
      }
      // Checked before the insert, so that a header cannot demand more ids than the page's count
      // in one run.
      if (run == 0 || run > static_cast<std::uint64_t>(count)) throw Bad("bad run length");
      ids.insert(ids.end(), run, value);
    } else {
      const std::uint64_t values = (header >> 1) * 8;
      std::uint64_t bit = 0;
      for (std::uint64_t i = 0; i < values; ++i) {
        std::uint32_t value = 0;
        // Bits are taken from the lowest upwards and a value may cross a byte boundary: with a
        // width of 3, the bytes 0x88 0xC6 begin with the ids 0, 1, 2.
        for (int b = 0; b < width; ++b, ++bit) {
          const std::size_t byte_at = at + bit / 8;
          if (byte_at >= body.size()) throw Bad("bit-packed run cut short");
          value |= static_cast<std::uint32_t>(
                       (static_cast<std::uint8_t>(body[byte_at]) >> (bit % 8)) & 1)
                   << b;
        }
        ids.push_back(value);
      }
      at += (bit + 7) / 8;
    }
  }
  if (at != body.size()) throw Bad("bytes after a page's ids");
  ids.resize(static_cast<std::size_t>(count));  // the last group's padding
  return ids;
}

// The page header's uncompressed size must match exactly, whichever codec is used: 0 is none, 1
// snappy, 6 zstd.
std::string decompressed(std::string_view data, std::int64_t codec, std::size_t size) {
  std::string out(size, '\0');
  switch (codec) {
    case 0:
      if (data.size() != size) throw Bad("uncompressed page of the wrong size");
      return std::string(data);
    case 1: {
      std::size_t length = 0;
      // The stored length has to be compared first, because `RawUncompress` is given no capacity
      // for `out`.
      if (!snappy::GetUncompressedLength(data.data(), data.size(), &length) || length != size ||
          !snappy::RawUncompress(data.data(), data.size(), out.data())) {
        throw Bad("snappy page does not decompress to its size");
      }
      return out;
    }
    case 6: {
      const std::size_t length = ZSTD_decompress(out.data(), size, data.data(), data.size());
      if (ZSTD_isError(length) || length != size)
        throw Bad("zstd page does not decompress to its size");
      return out;
    }
    default:
      throw Bad(fmt::format("codec {}", codec));
  }
}

// Returns the chunk's values in page order and appends one entry to `encodings` for each data
// page; a dictionary page adds none.
std::vector<std::string> read_chunk(std::string_view file, const Value& meta,
                                    std::vector<int>& encodings) {
  const std::int64_t codec = meta.at(4).number;
  const std::int64_t count = meta.at(5).number;
  const std::int64_t data_offset = meta.at(9).number;
  // A dictionary page comes before the data pages, so the chunk starts there when it has one. The
  // size added below covers page headers as well as bodies.
  std::int64_t at = meta.has(11) ? meta.at(11).number : data_offset;
  const std::int64_t end = at + meta.at(7).number;
  // The first 4 bytes are the opening mark, the last 8 the footer's length and the closing mark;
  // no page may reach into them.
  if (at < 4 || end > static_cast<std::int64_t>(file.size()) - 8)
    throw Bad("chunk outside the file");
  std::vector<std::string> dictionary;
  bool has_dictionary = false;
  std::vector<std::string> values;
  while (at < end) {
    // A header's length is known only once it is decoded, so the reader gets the rest of the file
    // and the body is checked against `end` afterwards.
    CompactReader reader(file.substr(static_cast<std::size_t>(at)));
    const Value header = reader.read_struct();
    at += static_cast<std::int64_t>(reader.position());
    const auto compressed = static_cast<std::size_t>(header.at(3).number);
    if (at + static_cast<std::int64_t>(compressed) > end) throw Bad("page past its chunk");
    const std::string body = decompressed(file.substr(static_cast<std::size_t>(at), compressed),
                                          codec, static_cast<std::size_t>(header.at(2).number));
    at += static_cast<std::int64_t>(compressed);
    if (header.at(1).number == 2) {
      if (has_dictionary || !values.empty()) throw Bad("a second or late dictionary page");
      if (at != data_offset) throw Bad("data_page_offset is not after the dictionary page");
      dictionary = plain_values(body, header.at(7).at(1).number);
      has_dictionary = true;
      continue;
    }
    if (header.at(1).number != 0) throw Bad("a page that is neither data nor dictionary");
    const Value& data = header.at(5);
    const std::int64_t n = data.at(1).number;
    const int encoding = static_cast<int>(data.at(2).number);
    encodings.push_back(encoding);
    if (encoding == 0) {
      for (std::string& v : plain_values(body, n)) values.push_back(std::move(v));
    } else if (encoding == 8) {
      if (!has_dictionary) throw Bad("dictionary ids without a dictionary");
      for (const std::uint32_t id : hybrid_ids(body, n)) {
        if (id >= dictionary.size()) throw Bad("id past the dictionary");
        values.push_back(dictionary[id]);
      }
    } else {
      throw Bad(fmt::format("encoding {}", encoding));
    }
  }
  if (static_cast<std::int64_t>(values.size()) != count) throw Bad("num_values is not the chunk's");
  // Statistics: null_count 0, min and max the least and greatest in byte order.
  const Value& stats = meta.at(12);
  if (stats.at(3).number != 0) throw Bad("null_count is not 0");
  if (!values.empty()) {
    // `string_view` compares bytes as unsigned, so 0xC3 sorts after 'z'. The views point into
    // `values`, which must not change while they are in use.
    std::string_view min = values.front(), max = values.front();
    for (const std::string& v : values) {
      min = std::min<std::string_view>(min, v);
      max = std::max<std::string_view>(max, v);
    }
    if (stats.at(6).bytes != min || stats.at(5).bytes != max)
      throw Bad("statistics are not the range");
  }
  return values;
}

// Works from the end of the file, since the footer says where everything else lies. The row counts
// of chunks, row groups and the file must all agree.
ParquetTable read_table(std::string_view file) {
  if (file.size() < 12 || file.substr(0, 4) != "PAR1" || file.substr(file.size() - 4) != "PAR1") {
    throw Bad("no PAR1 at both ends");
  }
  const std::uint32_t length = u32_at(file, file.size() - 8);
  // Keeps the subtraction in the next line from wrapping; 12 is the two marks and the length
  // field.
  if (length > file.size() - 12) throw Bad("footer longer than the file");
  const std::string_view footer = file.substr(file.size() - 8 - length, length);
  CompactReader reader(footer);
  const Value meta = reader.read_struct();
  if (reader.position() != footer.size()) throw Bad("bytes after the footer's struct");
  ParquetTable table;
  const std::vector<Value>& schema = meta.at(2).list;
  // The schema is a flat list whose first element is the root: two columns make three elements,
  // and the root must say 2.
  if (schema.empty() || schema[0].at(5).number != static_cast<std::int64_t>(schema.size()) - 1) {
    throw Bad("schema root does not count its columns");
  }
  for (std::size_t c = 1; c < schema.size(); ++c) {
    const Value& e = schema[c];
    if (e.at(1).number != 6 || e.at(3).number != 0 || e.at(6).number != 0 || !e.at(10).has(1)) {
      throw Bad("a column that is not required UTF-8 BYTE_ARRAY text");
    }
    table.names.push_back(e.at(4).bytes);
  }
  table.columns.resize(table.names.size());
  if (meta.at(7).list.size() != table.names.size()) throw Bad("column_orders do not match");
  std::int64_t rows = 0;
  for (const Value& group : meta.at(4).list) {
    const std::vector<Value>& chunks = group.at(1).list;
    if (chunks.size() != table.names.size()) throw Bad("row group of the wrong width");
    table.row_group_rows.push_back(static_cast<std::uint64_t>(group.at(3).number));
    table.page_encodings.emplace_back();
    for (std::size_t c = 0; c < chunks.size(); ++c) {
      const Value& column = chunks[c].at(3);
      if (column.at(3).list.size() != 1 || column.at(3).list[0].bytes != table.names[c]) {
        throw Bad("path_in_schema is not the column's");
      }
      table.page_encodings.back().emplace_back();
      // The encodings land under this row group and column, in page order.
      std::vector<std::string> values =
          read_chunk(file, column, table.page_encodings.back().back());
      if (static_cast<std::int64_t>(values.size()) != group.at(3).number) {
        throw Bad("a chunk without the row group's rows");
      }
      // Row groups are joined, so `columns[c]` ends up with the whole column in file order.
      for (std::string& v : values) table.columns[c].push_back(std::move(v));
    }
    rows += group.at(3).number;
  }
  if (rows != meta.at(3).number) throw Bad("num_rows is not the row groups' sum");
  table.created_by = meta.at(6).bytes;
  return table;
}

}  // namespace

// `table` is assigned only once the whole file has passed; after a `Bad` it keeps its initial
// state and `error` holds the reason.
ParquetRead read_parquet(std::string_view file) {
  ParquetRead read;
  try {
    read.table = read_table(file);
  } catch (const Bad& bad) {
    read.error = bad.what();
  }
  return read;
}

}  // namespace corvane::fuzz
