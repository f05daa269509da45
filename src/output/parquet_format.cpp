#include "output/parquet_format.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "output/parquet/column_chunk.hpp"
#include "output/parquet/page.hpp"
#include "output/parquet/parquet_file.hpp"

namespace corvane {

namespace {

using parquet::PageCounts;
using parquet::ValueRange;

constexpr std::string_view COLUMNS[] = {"email", "first_name", "last_name"};

// What `append` hands the encoder: pieces, each the rows of one block that fall in one row
// group. A piece is its length (u64, itself included), its rows (u64), the email pages'
// counts (values, uncompressed and compressed bytes, pages: u64 each) and byte count (u64),
// the emails' range (min and max, each a u32 length and the bytes), the pages, then per row
// both names as hash (u32), length (u32) and bytes. Numbers are little endian, as on the
// machines this program is built for.
template <class T>
void put_number(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

template <class T>
T take_number(std::string_view& in) {
  T value;
  std::memcpy(&value, in.data(), sizeof(T));
  in.remove_prefix(sizeof(T));
  return value;
}

void put_text(std::string& out, std::string_view text) {
  put_number(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

std::string_view take_text(std::string_view& in) {
  const auto length = take_number<std::uint32_t>(in);
  const std::string_view text = in.substr(0, length);
  in.remove_prefix(length);
  return text;
}

void put_name(std::string& out, std::string_view name) {
  put_number(out, parquet::value_hash(name));
  put_text(out, name);
}

class ParquetEncoder final : public Destination {
 public:
  ParquetEncoder(Destination& target, parquet::Codec codec)
      : target_(target),
        file_({.columns = {std::begin(COLUMNS), std::end(COLUMNS)},
               .chunks = {.codec = codec,
                          .page_bytes = PARQUET_PAGE_BYTES,
                          .dictionary_bytes = PARQUET_DICTIONARY_BYTES},
               .rows_per_group = PARQUET_ROWS_PER_GROUP,
               .created_by = "corvane " CORVANE_VERSION},
              [this](std::string_view bytes) { return target_.put(bytes); }) {}

  std::optional<IoError> put(std::string_view bytes) override {
    if (!pending_.empty()) {
      pending_.append(bytes);
      std::string held = std::move(pending_);
      pending_.clear();
      return take(held);
    }
    return take(bytes);
  }

  std::optional<IoError> commit() override {
    if (auto error = file_.finish()) return error;
    return target_.commit();
  }

  bool shares_console() const override { return target_.shares_console(); }
  std::optional<std::string> committed_message() const override {
    return target_.committed_message();
  }

 private:
  // Whole pieces from the front of `bytes`; a piece cut short waits for the rest.
  std::optional<IoError> take(std::string_view bytes) {
    while (bytes.size() >= sizeof(std::uint64_t)) {
      std::string_view peek = bytes;
      const auto length = take_number<std::uint64_t>(peek);
      if (bytes.size() < length) break;
      if (auto error = take_piece(bytes.substr(sizeof(std::uint64_t), length - 8))) return error;
      bytes.remove_prefix(length);
    }
    pending_.append(bytes);
    return std::nullopt;
  }

  std::optional<IoError> take_piece(std::string_view in) {
    const auto rows = take_number<std::uint64_t>(in);
    PageCounts counts;
    counts.values = take_number<std::uint64_t>(in);
    counts.sizes.uncompressed = take_number<std::uint64_t>(in);
    counts.sizes.compressed = take_number<std::uint64_t>(in);
    counts.plain_pages = static_cast<std::uint32_t>(take_number<std::uint64_t>(in));
    const auto page_bytes = take_number<std::uint64_t>(in);
    ValueRange range;
    if (rows != 0) {
      range.min = take_text(in);
      range.max = take_text(in);
      range.empty = false;
    }
    if (auto error = file_.add_first_column(in.substr(0, page_bytes), counts, range)) {
      return error;
    }
    in.remove_prefix(page_bytes);
    for (std::uint64_t r = 0; r < rows; ++r) {
      for (std::size_t column = 1; column <= 2; ++column) {
        const auto hash = take_number<std::uint32_t>(in);
        file_.add(column, take_text(in), hash);
      }
    }
    return file_.add_rows(rows);
  }

  Destination& target_;
  parquet::ParquetFile file_;
  std::string pending_;
};

class ParquetFormat final : public Format {
 public:
  explicit ParquetFormat(parquet::Codec codec) : codec_(codec) {}

  bool shows_names() const override { return true; }

  void append(std::string& out, const Records& records, std::size_t begin, std::size_t end,
              std::uint64_t first_row) const override {
    // Pieces end where row groups do.
    while (begin < end) {
      const std::uint64_t left = PARQUET_ROWS_PER_GROUP - first_row % PARQUET_ROWS_PER_GROUP;
      const std::size_t piece_end =
          static_cast<std::size_t>(std::min<std::uint64_t>(end, begin + left));
      append_piece(out, records, begin, piece_end);
      first_row += piece_end - begin;
      begin = piece_end;
    }
  }

  std::unique_ptr<Destination> encoder(Destination& target) const override {
    return std::make_unique<ParquetEncoder>(target, codec_);
  }

 private:
  void append_piece(std::string& out, const Records& records, std::size_t begin,
                    std::size_t end) const {
    thread_local std::string names;
    names.clear();
    parquet::PlainPages pages(codec_, PARQUET_PAGE_BYTES);
    records.for_each(begin, end,
                     [&](std::size_t /*i*/, std::string_view email, std::string_view first,
                         std::string_view last) {
                       pages.add(email);
                       put_name(names, first);
                       put_name(names, last);
                     });
    pages.close_page();
    const std::size_t start = out.size();
    put_number<std::uint64_t>(out, 0);  // the length, set below
    put_number<std::uint64_t>(out, end - begin);
    const PageCounts& counts = pages.counts();
    put_number<std::uint64_t>(out, counts.values);
    put_number<std::uint64_t>(out, counts.sizes.uncompressed);
    put_number<std::uint64_t>(out, counts.sizes.compressed);
    put_number<std::uint64_t>(out, counts.plain_pages);
    put_number<std::uint64_t>(out, pages.pages().size());
    if (end != begin) {
      put_text(out, pages.range().min);
      put_text(out, pages.range().max);
    }
    out += pages.pages();
    out += names;
    const std::uint64_t length = out.size() - start;
    std::memcpy(out.data() + start, &length, sizeof length);
  }

  parquet::Codec codec_;
};

}  // namespace

std::unique_ptr<Format> make_parquet_format(const FormatOptions& options) {
  return std::make_unique<ParquetFormat>(options.compression);
}

}  // namespace corvane
