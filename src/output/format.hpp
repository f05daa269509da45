#pragma once
// How addresses are written: one address a line, or person records (the address with the first
// and the last name it was made from) as CSV, JSON Lines, SQL or Parquet. A Format turns a block of
// a part's addresses into bytes; it keeps no state of the target it writes to (the writer counts
// the rows), so one Format serves any destination. Whatever the names hold, each format stays
// well-formed and a name stays data.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "generator/addresses/address_list.hpp"
#include "generator/names/name_displays.hpp"
#include "output/destination.hpp"
#include "output/parquet/codec.hpp"

namespace corvane {

// The SQL that --format sql writes: standard SQL, or the SQL that MySQL and MariaDB read under
// their default settings (see sql_format.hpp).
enum class SqlDialect : std::uint8_t { Standard, Mysql };

// What the formats may need besides the addresses.
struct FormatOptions {
  // The table that SQL inserts into, as given to --table (checked by check_table_name).
  std::string table = "people";
  SqlDialect sql_dialect = SqlDialect::Standard;
  // The compression of Parquet's pages, as given to --compression.
  parquet::Codec compression = parquet::Codec::Snappy;
  // Records begin with a column `original`: the input a pseudonym was made for.
  bool with_original = false;
};

// A part's addresses with the display names of the names they were made from (none for a
// format that shows no names).
struct Records {
  const AddressList& list;
  const NameDisplays* names = nullptr;
  // The texts a format with an `original` column shows, one for each reference of the list
  // (empty: every original is empty).
  std::span<const std::string_view> originals = {};

  // The address of `ref` written at `out`, which has room for it (see email_bytes); the end.
  char* email(const AddressRef& ref, char* out) const { return list.copy_to(ref, out); }
  static std::size_t email_bytes(const AddressList& list, const AddressRef& ref) {
    return AddressList::HEAD_BYTES + list.tail(ref).size();
  }
  // The first and the last name of `ref` as records show them (empty without names).
  std::pair<std::string_view, std::string_view> names_of(const AddressRef& ref) const;
  // The original beside reference `i` (empty where none was given).
  std::string_view original(std::size_t i) const {
    return i < originals.size() ? originals[i] : std::string_view();
  }
  // Calls each(i, email, first, last) for the references [begin, end) in order, the address
  // written out of the arenas (the email's view lasts until the next call).
  template <class Each>
  void for_each(std::size_t begin, std::size_t end, const Each& each) const;
};

template <class Each>
void Records::for_each(std::size_t begin, std::size_t end, const Each& each) const {
  const AddressRef* refs = list.refs().data();
  char stack[AddressList::HEAD_BYTES + 512];
  std::string wide;
  // Sorted references read the arenas in random order, which is what costs.
  constexpr std::size_t AHEAD = 16;
  for (std::size_t i = begin; i < end; ++i) {
    if (i + AHEAD < end) __builtin_prefetch(list.tail_data(refs[i + AHEAD]));
    const AddressRef& ref = refs[i];
    char* at = stack;
    const std::size_t length = email_bytes(list, ref);
    if (length > sizeof stack) {
      wide.resize(length);
      at = wide.data();
    }
    const char* email_end = email(ref, at);
    const auto [first, last] = names_of(ref);
    each(i, std::string_view(at, static_cast<std::size_t>(email_end - at)), first, last);
  }
}

// One record's fields: the original (a format with that column only), the address and its names.
struct PersonRecord {
  std::string_view original;
  std::string_view email;
  std::string_view first;
  std::string_view last;
};

class Format {
 public:
  virtual ~Format() = default;

  // Whether the records show names (the addresses must then carry them; see NameIds).
  virtual bool shows_names() const = 0;
  // Text before the first record (the CSV header line).
  virtual std::string header() const { return {}; }
  // Appends the records of refs [begin, end) of `records.list`; the first of them is row
  // `first_row` (from 0) of the target, which SQL needs to group rows into statements.
  virtual void append(std::string& out, const Records& records, std::size_t begin, std::size_t end,
                      std::uint64_t first_row) const = 0;
  // Text after the last of `rows` records (the end of the last SQL statement).
  virtual std::string footer(std::uint64_t /*rows*/) const { return {}; }
  // A format whose file cannot be written as its records come (Parquet: columns, then a
  // footer) puts an encoder between the writer and `target`: the writer hands the encoder what
  // `append` made, and the encoder writes the file to `target` and commits it at its own
  // commit. None for formats whose records are the file's bytes.
  virtual std::unique_ptr<Destination> encoder(Destination& /*target*/) const { return nullptr; }
};

// A format that writes each address with its names as one record of three fields, `email`,
// `first_name`, `last_name`: the formats only say how one record is written.
class PersonFormat : public Format {
 public:
  bool shows_names() const override { return true; }
  void append(std::string& out, const Records& records, std::size_t begin, std::size_t end,
              std::uint64_t first_row) const final;
  // Appends one record, row `row` of the target.
  virtual void append_record(std::string& out, const PersonRecord& record,
                             std::uint64_t row) const = 0;
  void append_record(std::string& out, std::string_view email, std::string_view first,
                     std::string_view last, std::uint64_t row) const {
    append_record(out, PersonRecord{{}, email, first, last}, row);
  }
};

// The formats by the name --format takes, in the order --help lists them.
struct FormatRow {
  std::string_view name;
  std::unique_ptr<Format> (*make)(const FormatOptions& options);
  // Whether it writes a table's name (so that --table means something with it).
  bool uses_table = false;
  // Whether it writes SQL (so that --sql-dialect means something with it).
  bool uses_sql_dialect = false;
  // Whether it compresses (so that --compression means something with it).
  bool uses_compression = false;
};
std::span<const FormatRow> format_rows();
// The row of `name`, if it is a format's.
const FormatRow* find_format(std::string_view name);

}  // namespace corvane
