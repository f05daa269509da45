#pragma once
// The Unicode work the program needs, in one place: UTF-8 decoding, the White_Space,
// Alphabetic, Uppercase and alphanumeric properties, and the full (root-locale) case mappings.
// Every function accepts any bytes: ill-formed UTF-8 decodes as U+FFFD, one byte at a time.

#include <string>
#include <string_view>
#include <vector>

namespace corvane::text {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes the code point starting at byte `pos` and advances `pos` past it.
char32_t decode_next(std::string_view s, std::size_t& pos);
// Decodes the code point that ends just before byte `end` and moves `end` to its start.
char32_t decode_prev(std::string_view s, std::size_t& end);
bool is_valid_utf8(std::string_view s);
void append_utf8(std::string& out, char32_t c);

bool is_white_space(char32_t c);   // White_Space property
bool is_alphabetic(char32_t c);    // Alphabetic property
bool is_upper(char32_t c);         // Uppercase property
bool is_alphanumeric(char32_t c);  // Alphabetic, or general category N

// A to Z to a to z; every other byte as it is (for host names, option values and ASCII
// text, where the full mappings below are not wanted or not needed).
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view s);

// Removes White_Space characters from both ends.
std::string_view trim(std::string_view s);
// The non-empty runs between runs of White_Space characters.
std::vector<std::string_view> split_white_space(std::string_view s);

// Full lower-case mapping of the whole string (final sigma, İ to i + U+0307).
std::string to_lower(std::string_view s);
// Unicode's compatibility caseless form (NFKC_Casefold): full-width letters, ligatures, "ß"
// and "ss", "ς" and "σ", the Kelvin sign and "k" come out alike, as a case-insensitive
// database collation compares them. Invisible format characters go.
std::string fold_case(std::string_view s);
// Full lower-case mapping of the first character alone (one or more characters).
std::string lower_first_char(std::string_view s);
// The first character replaced by its full upper-case mapping, the rest unchanged.
std::string upper_first_char(std::string_view s);

// True when every character is an ASCII letter or a character at or above U+00AA with the
// Alphabetic property (the two tests agree). An empty string passes.
bool is_alphabetic_text(std::string_view s);

}  // namespace corvane::text
