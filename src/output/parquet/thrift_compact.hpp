#pragma once
// Thrift's compact protocol, the encoding of Parquet's page headers and footer: a writer that
// appends fields, structs and lists to a byte string. Fields of one struct must be written in
// ascending id order (the short field header holds the delta from the previous id); every
// struct begun is ended, which writes its stop byte.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::parquet {

// The type codes of field headers and of list elements.
enum class CompactType : std::uint8_t {
  BoolTrue = 1,
  BoolFalse = 2,
  I8 = 3,
  I16 = 4,
  I32 = 5,
  I64 = 6,
  Double = 7,
  Binary = 8,
  List = 9,
  Set = 10,
  Map = 11,
  Struct = 12,
};

class CompactWriter {
 public:
  // Appends to `out`, which must outlive the writer. The writer starts inside a struct (the
  // outermost one): end it with `end_struct` like any other.
  explicit CompactWriter(std::string& out) : out_(out) {}

  void field_bool(std::int16_t id, bool value);
  void field_i32(std::int16_t id, std::int32_t value);
  void field_i64(std::int16_t id, std::int64_t value);
  void field_binary(std::int16_t id, std::string_view value);
  // A struct field (a union too): its fields follow, then `end_struct`.
  void begin_struct(std::int16_t id);
  void end_struct();
  // A list field of `size` elements of `element`: the elements follow, written with the
  // element functions below (a struct element with `begin_element` ... `end_struct`).
  void begin_list(std::int16_t id, CompactType element, std::size_t size);
  void element_i32(std::int32_t value);
  void element_binary(std::string_view value);
  void begin_element();

  // The building blocks, for the tests and the page encoders.
  static void append_varint(std::string& out, std::uint64_t value);
  static std::uint64_t zigzag(std::int64_t value) {
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
  }

 private:
  void field_header(std::int16_t id, CompactType type);

  std::string& out_;
  std::int16_t last_id_ = 0;
  std::vector<std::int16_t> outer_ids_;  // the last field id of each enclosing struct
};

}  // namespace corvane::parquet
