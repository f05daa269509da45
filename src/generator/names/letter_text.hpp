#pragma once
// The letters of a name's text, as the letter model reads them: a code point together with
// the combining marks (and any code point that composes with it) after it, what a reader
// takes for one letter.

#include <cstddef>
#include <string_view>

#include "generator/base/unicode_text.hpp"

namespace corvane {

// Whether `c` belongs to the letter before it: a mark, or a code point that composes with
// what precedes it.
bool joins_previous(char32_t c);

// Whether `c` is a letter or digit (what a name may start and end with).
bool is_word_char(char32_t c);

inline char32_t first_code_point(std::string_view s) {
  std::size_t pos = 0;
  return text::decode_next(s, pos);
}

// Calls `f` with each letter of `name` in order.
template <typename F>
void for_each_letter(std::string_view name, F&& f) {
  std::size_t pos = 0;
  while (pos < name.size()) {
    const std::size_t begin = pos;
    if (static_cast<unsigned char>(name[pos]) < 0x80) {
      ++pos;
    } else {
      text::decode_next(name, pos);
    }
    while (pos < name.size()) {
      // An ASCII byte never joins, so the common case needs no decoding.
      if (static_cast<unsigned char>(name[pos]) < 0x80) break;
      std::size_t after = pos;
      if (!joins_previous(text::decode_next(name, after))) break;
      pos = after;
    }
    f(name.substr(begin, pos - begin));
  }
}

}  // namespace corvane
