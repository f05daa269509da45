/*
 * Reads, classifies and transforms UTF-8 text. Nearly everything rests on decode_next, which moves
 * a position forward over one character and turns each ill-formed byte into U+FFFD, so that loops
 * over any input always advance. The character tests answer ASCII directly and ask ICU for the
 * rest. Case changes go through ICU under the root locale, with a shortcut for all-ASCII text when
 * lowering or folding.
 */
#include "generator/base/unicode_text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <algorithm>

namespace corvane::text {

namespace {

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

bool all_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string icu_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: never the process locale, under which Turkish rules would apply.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink,
                            nullptr, status);
  // On failure the text comes back unchanged, so callers get no error to handle.
  if (U_FAILURE(status)) return std::string(s);
  return out;
}

std::string icu_upper(std::string_view s) {
  std::string out;
  // Upper-casing can lengthen the text, hence a little spare room.
  out.reserve(s.size() + 4);
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink,
                            nullptr, status);
  if (U_FAILURE(status)) return std::string(s);
  return out;
}

}  // namespace

// Needs pos < s.size(). The lead byte sets the length and the first payload bits, and each
// continuation byte adds six more: E2 82 AC starts with 2, becomes 0x82, then 0x20AC. Every
// failure moves pos by exactly one byte, so decoding resumes at the very next byte and a valid
// character after a broken one is not lost.
char32_t decode_next(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // C0 and C1 could only begin overlong forms, and F5 and above would exceed U+10FFFF, so none of
  // them is accepted as a lead byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07u, min = 0x10000;
  } else {
    ++pos;
    return REPLACEMENT;
  }
  if (pos + static_cast<std::size_t>(len) > s.size()) {
    ++pos;
    return REPLACEMENT;
  }
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + static_cast<std::size_t>(i)]);
    if (!is_cont(b)) {
      ++pos;
      return REPLACEMENT;
    }
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // The smallest value allowed for the length rejects overlong forms: E0 80 80 decodes to 0, below
  // 0x800. Surrogates are not characters in UTF-8 either.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return REPLACEMENT;
  }
  pos += static_cast<std::size_t>(len);
  return cp;
}

// Needs end > 0. For 'a' followed by a stray 0x80, the step back reaches 'a', but decoding from
// there stops at 1 instead of 2, so only the stray byte is taken, as U+FFFD.
char32_t decode_prev(std::string_view s, std::size_t& end) {
  // Step back over at most three continuation bytes to a lead byte, and accept it only if
  // the sequence from there decodes to exactly `end`.
  std::size_t start = end - 1;
  for (int i = 0; i < 3 && start > 0 && is_cont(static_cast<unsigned char>(s[start])); ++i) {
    --start;
  }
  std::size_t pos = start;
  char32_t cp = decode_next(s, pos);
  if (pos == end &&
      !(cp == REPLACEMENT && end - start == 1 && static_cast<unsigned char>(s[start]) >= 0x80)) {
    end = start;
    return cp;
  }
  end -= 1;
  return REPLACEMENT;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t before = pos;
    const char32_t cp = decode_next(s, pos);
    // U+FFFD itself is three bytes; a replacement for bad input consumes one.
    if (cp == REPLACEMENT && pos - before == 1) return false;
  }
  return true;
}

// The payload is cut into groups of six bits from the right: U+00E9 gives C3 (0xC0 | 3) and A9
// (0x80 | 0x29).
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_isUAlphabetic(static_cast<UChar32>(c)) != 0;
}

bool is_upper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_isUUppercase(static_cast<UChar32>(c)) != 0;
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  if (u_isUAlphabetic(static_cast<UChar32>(c))) return true;
  // Any number category counts, not just decimal digits, so a superscript two passes.
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

// Returns a view into `s`. Each loop decodes with a copy of its position and commits it only for
// white space, so the first other character from either side stays in. Ill-formed bytes decode to
// U+FFFD, which is not white space, and end the trimming.
std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode_next(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t prev = end;
    if (!is_white_space(decode_prev(s, prev))) break;
    end = prev;
  }
  return s.substr(begin, end - begin);
}

// The tokens are views into `s` and live only as long as its bytes. A start of npos means no token
// is open, so runs of white space yield no empty tokens: " ab c" gives "ab" and "c", the last one
// pushed after the loop.
std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  std::size_t token_start = std::string_view::npos;
  while (pos < s.size()) {
    const std::size_t here = pos;
    const bool space = is_white_space(decode_next(s, pos));
    if (space) {
      if (token_start != std::string_view::npos) {
        tokens.push_back(s.substr(token_start, here - token_start));
        token_start = std::string_view::npos;
      }
    } else if (token_start == std::string_view::npos) {
      token_start = here;
    }
  }
  if (token_start != std::string_view::npos) tokens.push_back(s.substr(token_start));
  return tokens;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string to_lower(std::string_view s) {
  if (all_ascii(s)) return ascii_lower(s);
  return icu_lower(s);
}

std::string fold_case(std::string_view s) {
  if (all_ascii(s)) return ascii_lower(s);
  // Looked up once; ICU owns the instance, so it is never deleted. A failed lookup is kept as
  // null, and every later call then falls back to plain lower-casing, which does not normalise.
  static const icu::Normalizer2* const folding = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCCasefoldInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
  }();
  if (folding == nullptr) return icu_lower(s);
  std::string out;
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  folding->normalizeUTF8(0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink,
                         nullptr, status);
  if (U_FAILURE(status)) return icu_lower(s);
  return out;
}

// Returns the first character alone, without the rest of the text, unlike upper_first_char.
std::string lower_first_char(std::string_view s) {
  if (s.empty()) return {};
  std::size_t end = 0;
  decode_next(s, end);
  return to_lower(s.substr(0, end));
}

std::string upper_first_char(std::string_view s) {
  if (s.empty()) return {};
  std::size_t end = 0;
  decode_next(s, end);
  // One character may become several, so the result is built anew instead of changed in place:
  // "ßa" gives "SSa".
  std::string out = icu_upper(s.substr(0, end));
  out.append(s.substr(end));
  return out;
}

// Empty text passes. No character from U+0080 to U+00A9 is alphabetic, so those are refused
// without asking ICU.
bool is_alphabetic_text(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t c = decode_next(s, pos);
    if (c < 0x80) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    } else if (c < 0xAA || c == REPLACEMENT || !is_alphabetic(c)) {
      return false;
    }
  }
  return true;
}

}  // namespace corvane::text
