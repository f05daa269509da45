/*
 * UTF-8 text is lower-cased, capitalised, trimmed, split and validated by Unicode's rules rather
 * than ASCII's. The tests pick characters where the two differ, such as mappings that change the
 * number of code points and white space outside ASCII.
 */
#include "generator/base/unicode_text.hpp"

#include <gtest/gtest.h>

namespace corvane::text {
namespace {

TEST(UnicodeText, FullLowerCaseMappings) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Lower-casing looks at context: the last Σ of ΟΔΟΣ becomes ς, while the one inside the word
  // becomes σ.
  const Case cases[] = {
      {"JACQUELINE", "jacqueline"},
      {"Straße", "straße"},
      {"ΟΔΟΣ", "οδος"},           // final sigma
      {"İnönü", "i\u0307nönü"},  // dotted capital I lower-cases to two code points
      {"Łukasz", "łukasz"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(UnicodeText, FirstCharacterMappings) {
  // One character may become two, so the result can be longer than the input.
  EXPECT_EQ(upper_first_char("ßabc"), "SSabc");
  EXPECT_EQ(upper_first_char("\u0149abc"), "\u02BCNabc");
  EXPECT_EQ(upper_first_char("anna"), "Anna");
  EXPECT_EQ(upper_first_char(""), "");
  // Unlike upper_first_char, this returns only the mapped first character and drops the rest of
  // the text.
  EXPECT_EQ(lower_first_char("İnönü"), "i\u0307");
  EXPECT_EQ(lower_first_char("Σοφία"), "σ");
  EXPECT_EQ(lower_first_char("James"), "j");
}

TEST(UnicodeText, Properties) {
  EXPECT_TRUE(is_white_space(U'\u00A0'));
  EXPECT_TRUE(is_white_space(U'\u3000'));
  EXPECT_TRUE(is_white_space(U'\u0085'));
  // U+001C and U+FEFF lack the White_Space property, so trimming and splitting by that property
  // leave them in place.
  EXPECT_FALSE(is_white_space(U'\u001C'));
  EXPECT_FALSE(is_white_space(U'\uFEFF'));
  EXPECT_TRUE(is_alphanumeric(U'\u00B2'));
  EXPECT_TRUE(is_upper(U'Σ'));
  EXPECT_FALSE(is_upper(U'σ'));
  EXPECT_TRUE(is_alphabetic_text("Ευδοκία"));
  EXPECT_FALSE(is_alphabetic_text("o'neil"));
  EXPECT_FALSE(is_alphabetic_text("anna2"));
  EXPECT_FALSE(is_alphabetic_text("an na"));
}

TEST(UnicodeText, TrimAndSplitUseWhiteSpaceProperty) {
  EXPECT_EQ(trim("\u00A0 Anna\t\u3000"), "Anna");
  EXPECT_EQ(trim(" \t "), "");
  // A run of mixed blanks separates once, and blanks at either end give no empty tokens.
  const auto tokens = split_white_space("\t Mary \u00A0Ann\t\tSmith ");
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0], "Mary");
  EXPECT_EQ(tokens[1], "Ann");
  EXPECT_EQ(tokens[2], "Smith");
}

TEST(UnicodeText, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("Ευδοκία \uFFFD"));
  EXPECT_FALSE(is_valid_utf8("ab\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  // The bytes e2 82 begin a three-byte character whose last byte is absent, so a decoder trusting
  // the lead byte would read past the end.
  std::string bad = "a\xe2\x82";
  EXPECT_EQ(trim(bad), bad);  // ill-formed input is never lost or overrun
}

}  // namespace
}  // namespace corvane::text
