#pragma once
// The compression of a Parquet file's pages (--compression): snappy, which every reader has,
// zstd for size, or none. Each page is compressed alone, as the format asks.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::parquet {

// Values are the format's CompressionCodec numbers.
enum class Codec : std::uint8_t { None = 0, Snappy = 1, Zstd = 6 };

// The codecs by the name --compression takes, in the order --help lists them.
struct CodecRow {
  std::string_view name;
  Codec codec;
};
std::span<const CodecRow> codec_rows();
std::optional<Codec> find_codec(std::string_view name);

// Appends `body` compressed with `codec` to `out`. zstd keeps one context per thread.
void compress(Codec codec, std::string_view body, std::string& out);

}  // namespace corvane::parquet
