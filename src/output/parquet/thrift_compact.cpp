/*
 * Writes Thrift's compact encoding straight into a string. Field ids are stored as steps from the
 * field before, so the writer keeps the last id, and a stack of outer ones while inside nested
 * structs; every begin therefore needs its end_struct().
 */
#include "output/parquet/thrift_compact.hpp"

namespace corvane::parquet {

// Seven bits a byte, lowest first, with the top bit set on all but the last: 300 becomes AC 02.
void CompactWriter::append_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void CompactWriter::field_header(std::int16_t id, CompactType type) {
  const int delta = id - last_id_;
  // The step shares a byte with the type, which leaves it four bits. A larger or backward step
  // writes the id in full.
  if (delta > 0 && delta <= 15) {
    out_.push_back(static_cast<char>((delta << 4) | static_cast<int>(type)));
  } else {
    out_.push_back(static_cast<char>(type));
    append_varint(out_, zigzag(id));
  }
  last_id_ = id;
}

void CompactWriter::field_bool(std::int16_t id, bool value) {
  // The type itself carries the value, so no byte follows.
  field_header(id, value ? CompactType::BoolTrue : CompactType::BoolFalse);
}

void CompactWriter::field_i32(std::int16_t id, std::int32_t value) {
  field_header(id, CompactType::I32);
  append_varint(out_, zigzag(value));
}

void CompactWriter::field_i64(std::int16_t id, std::int64_t value) {
  field_header(id, CompactType::I64);
  append_varint(out_, zigzag(value));
}

void CompactWriter::field_binary(std::int16_t id, std::string_view value) {
  field_header(id, CompactType::Binary);
  append_varint(out_, value.size());
  out_.append(value);
}

void CompactWriter::begin_struct(std::int16_t id) {
  field_header(id, CompactType::Struct);
  begin_element();
}

// List elements have no field header, so this only sets the outer id aside and starts counting
// from 0.
void CompactWriter::begin_element() {
  outer_ids_.push_back(last_id_);
  last_id_ = 0;
}

void CompactWriter::end_struct() {
  out_.push_back(0);
  // The outermost struct was never begun, so its end finds nothing to restore.
  if (!outer_ids_.empty()) {
    last_id_ = outer_ids_.back();
    outer_ids_.pop_back();
  }
}

void CompactWriter::begin_list(std::int16_t id, CompactType element, std::size_t size) {
  field_header(id, CompactType::List);
  // 15 in the size bits means that the size follows, so a list of exactly 15 takes the long form.
  if (size < 15) {
    out_.push_back(static_cast<char>((size << 4) | static_cast<std::size_t>(element)));
  } else {
    out_.push_back(static_cast<char>(0xF0 | static_cast<int>(element)));
    append_varint(out_, size);
  }
}

void CompactWriter::element_i32(std::int32_t value) { append_varint(out_, zigzag(value)); }

void CompactWriter::element_binary(std::string_view value) {
  append_varint(out_, value.size());
  out_.append(value);
}

}  // namespace corvane::parquet
