/*
 * Looks codecs up by name and appends compressed bodies to a caller's string. Both compressing
 * codecs grow the string to the library's worst-case size, write after the existing content, then
 * trim to the length produced.
 */
#include "output/parquet/codec.hpp"

#include <snappy.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <new>

namespace corvane::parquet {

namespace {

constexpr CodecRow CODECS[] = {
    {"snappy", Codec::Snappy},
    {"zstd", Codec::Zstd},
    {"none", Codec::None},
};

// zstd's default level: most of its size gain at several hundred MB/s.
constexpr int ZSTD_LEVEL = 3;

struct FreeZstd {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

ZSTD_CCtx* zstd_context() {
  // One context a thread, reused by later calls and freed when the thread ends, so threads share
  // no compression state. If creation fails, the null stays and later calls on that thread throw
  // too.
  thread_local const std::unique_ptr<ZSTD_CCtx, FreeZstd> context(ZSTD_createCCtx());
  if (!context) throw std::bad_alloc();
  return context.get();
}

}  // namespace

std::span<const CodecRow> codec_rows() { return CODECS; }

std::optional<Codec> find_codec(std::string_view name) {
  const auto* row = std::find_if(std::begin(CODECS), std::end(CODECS),
                                 [name](const CodecRow& r) { return r.name == name; });
  // The match is exact, case included: "ZSTD" finds nothing.
  if (row == std::end(CODECS)) return std::nullopt;
  return row->codec;
}

void compress(Codec codec, std::string_view body, std::string& out) {
  const std::size_t start = out.size();
  switch (codec) {
    case Codec::None:
      out.append(body);
      return;
    case Codec::Snappy: {
      // RawCompress is given no capacity, so the full bound must be there before the call.
      out.resize(start + snappy::MaxCompressedLength(body.size()));
      std::size_t length = 0;
      snappy::RawCompress(body.data(), body.size(), out.data() + start, &length);
      out.resize(start + length);
      return;
    }
    case Codec::Zstd: {
      out.resize(start + ZSTD_compressBound(body.size()));
      const std::size_t length =
          ZSTD_compressCCtx(zstd_context(), out.data() + start, out.size() - start, body.data(),
                            body.size(), ZSTD_LEVEL);
      // With a bound-sized buffer only memory can fail.
      if (ZSTD_isError(length)) throw std::bad_alloc();
      out.resize(start + length);
      return;
    }
  }
}

}  // namespace corvane::parquet
