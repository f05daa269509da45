#include "output/format.hpp"

#include <algorithm>
#include <string>

#include "output/csv_format.hpp"
#include "output/jsonl_format.hpp"
#include "output/parquet_format.hpp"
#include "output/sql_format.hpp"
#include "output/text_format.hpp"

namespace corvane {

namespace {

// A new format is a file of its own and a row here.
constexpr FormatRow FORMATS[] = {
    {"text", make_text_format},
    {"csv", make_csv_format},
    {"jsonl", make_jsonl_format},
    {.name = "sql", .make = make_sql_format, .uses_table = true, .uses_sql_dialect = true},
    {.name = "parquet", .make = make_parquet_format, .uses_compression = true},
};

}  // namespace

std::span<const FormatRow> format_rows() { return FORMATS; }

const FormatRow* find_format(std::string_view name) {
  const auto* row = std::find_if(std::begin(FORMATS), std::end(FORMATS),
                                 [name](const FormatRow& r) { return r.name == name; });
  return row == std::end(FORMATS) ? nullptr : row;
}

namespace {

// A name a letter model made in a chunk is carried beside the address; a `user` form has none.
// Out of line, so that the common case stays small.
[[gnu::noinline]] std::pair<std::string_view, std::string_view> names_beside(
    const AddressList& list, const NameDisplays& names, const AddressRef& ref) {
  const AddressList::CarriedNames carried = list.carried_names(ref);
  const NameIds ids = carried.ids;
  return {ids.first == NameIds::MADE ? carried.first_made : names.display(true, ids.first),
          ids.last == NameIds::MADE ? carried.last_made : names.display(false, ids.last)};
}

}  // namespace

std::pair<std::string_view, std::string_view> Records::names_of(const AddressRef& ref) const {
  if (names == nullptr) return {};
  const NameIds ids = list.names(ref);
  if (std::max(ids.first, ids.last) >= NameIds::MADE) [[unlikely]] {
    return names_beside(list, *names, ref);
  }
  return {names->display(true, ids.first), names->display(false, ids.last)};
}

void PersonFormat::append(std::string& out, const Records& records, std::size_t begin,
                          std::size_t end, std::uint64_t first_row) const {
  records.for_each(
      begin, end,
      [&](std::size_t i, std::string_view email, std::string_view first, std::string_view last) {
        append_record(out, PersonRecord{records.original(i), email, first, last},
                      first_row + (i - begin));
      });
}

}  // namespace corvane
