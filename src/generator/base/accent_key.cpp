/*
 * Builds the accent key of a UTF-8 text by walking it one character at a time. ASCII is
 * lower-cased on the spot, characters above U+FFFF and ill-formed bytes become U+FFFD, and the
 * rest go through a table indexed by code point. That table is built once, on first need, and only
 * read afterwards.
 */
#include "generator/base/accent_key.hpp"

#include <array>
#include <memory>

#include "generator/base/unicode_text.hpp"

namespace corvane {

namespace {

struct AccentFold {
  std::uint16_t code_point;
  const char* key;
};

constexpr AccentFold ACCENT_FOLDS[] = {
#include "generator/base/accent_folds.inc"
};

constexpr std::string_view SUPPLEMENTARY_KEY = "\xef\xbf\xbd";  // U+FFFD

// The table by code point: a key's offset in `keys` and its length (bits 0-3), 0 for a
// character that is its own key.
struct FoldIndex {
  std::array<std::uint32_t, 0x10000> entry{};
  std::string keys;
  // Offsets start at 1, so that 0 can mean "itself" while an empty key is (1 << 4) | 0.
  FoldIndex() : keys(1, '\0') {
    for (const AccentFold& fold : ACCENT_FOLDS) {
      const std::string_view key(fold.key);
      // The four low bits hold the length, so a key may have at most 15 bytes. A two-byte key
      // stored at offset 5 gives 5 << 4 | 2 = 82.
      entry[fold.code_point] = static_cast<std::uint32_t>(keys.size() << 4 | key.size());
      keys.append(key);
    }
  }
};

const FoldIndex& fold_index() {
  static const auto index = std::make_unique<const FoldIndex>();
  return *index;
}

}  // namespace

void append_accent_key(std::string_view caseless, std::string& out) {
  const FoldIndex* index = nullptr;
  for (std::size_t pos = 0; pos < caseless.size();) {
    const auto byte = static_cast<unsigned char>(caseless[pos]);
    if (byte < 0x80) {
      out += text::ascii_lower(static_cast<char>(byte));
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t c = text::decode_next(caseless, pos);
    if (c > 0xFFFF || c == text::REPLACEMENT) {
      out.append(SUPPLEMENTARY_KEY);
      continue;
    }
    // Fetched at the first character that needs it, so pure ASCII text never builds the table.
    if (index == nullptr) index = &fold_index();
    const std::uint32_t entry = index->entry[c];
    const char* from = entry == 0 ? caseless.data() + start : index->keys.data() + (entry >> 4);
    const std::size_t n = entry == 0 ? pos - start : entry & 0xF;
    for (std::size_t i = 0; i < n; ++i) out += from[i];
  }
}

std::string accent_key(std::string_view caseless) {
  std::string out;
  out.reserve(caseless.size());
  append_accent_key(caseless, out);
  return out;
}

// A key may hold several characters and only the first counts: "ae" gives 'a'.
char32_t accent_key_start(char32_t c) {
  std::string text;
  text::append_utf8(text, c);
  const std::string key = accent_key(text);
  if (key.empty()) return c;
  std::size_t pos = 0;
  return text::decode_next(key, pos);
}

}  // namespace corvane
