#include "generator/names/name_cleaning.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

#include "generator/base/unicode_text.hpp"

namespace corvane {
namespace {

TEST(NameCleaning, KeepsLettersMarksDigitsHyphensAndApostrophes) {
  struct Case {
    std::string name;
    std::string clean;
  };
  const Case cases[] = {
      {"Anna", "Anna"},
      {"O'Brien", "O'Brien"},
      {"Mary-Jane", "Mary-Jane"},
      {"Ünal42", "Ünal42"},
      {"Dr.", "Dr"},
      {"Smith,", "Smith"},
      {"Hans-J.", "Hans-J"},
      {"#.brontë", "brontë"},
      {"@home", "home"},
      {"<zoe@example.com>", "zoeexamplecom"},
      {"\"Quoted\"", "Quoted"},
      {"\uFEFFAnna", "Anna"},              // byte-order mark
      {"Ta\u200Bb", "Tab"},                // zero-width space
      {"\u202EEvil", "Evil"},              // right-to-left override
      {std::string("An\0na", 5), "Anna"},  // a control character
      {"Emoji\U0001F600", "Emoji"},
      {"e\u0301mile", "\u00E9mile"},  // composed: one form for one name
      {"\u0301Accent", "Accent"},     // a mark first would join the name to the dot
      {"\u1161xyz", "xyz"},           // a vowel jamo composes with what is before it
      {"Ελένη", "Ελένη"},
      {"山本", "山本"},
      {"\U0001D400lice", "\U0001D400lice"},
      {std::string("\xFF") + "Anna", "Anna"},  // ill-formed bytes
      // nothing left that names anyone
      {"...", ""},
      {"-", ""},
      {"'--'", ""},
      {"\u24B6", ""},  // a circled letter is a symbol
      {"\u216B", ""},  // a Roman numeral is no decimal digit
      {"\u0301\u0302", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_name(c.name), c.clean) << c.name;
}

TEST(NameCleaning, AddressFormIsTheCaselessFormAndFoldsToItself) {
  struct Case {
    std::string clean;
    std::string form;
    std::string initial;
  };
  const Case cases[] = {
      {"Anna", "anna", "a"},
      {"\uFF2A\uFF4F\uFF48\uFF4E", "john", "j"},                           // full width
      {"\uFB01ona", "fiona", "f"},                                         // ligature
      {"Stra\u00DFe", "strasse", "s"},                                     // sharp s
      {"\u1E9Eauer", "ssauer", "s"},                                       // capital sharp s
      {"\u212Aim", "kim", "k"},                                            // Kelvin sign
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3", "\u03BF"},  // sigma, final or not
      {"\u0130lker", "i\u0307lker", "i\u0307"},  // the dot stays with its letter
      {"\u01C4ambul", "d\u017Eambul", "d"},      // a digraph letter
      {"\u037Aabc", "\u03B9abc", "\u03B9"},      // folds to a space and a mark
      {"Ab\u3164c", "abc", "a"},                 // an invisible filler goes
  };
  for (const auto& c : cases) {
    const std::string form = address_form(c.clean);
    EXPECT_EQ(form, c.form) << c.clean;
    EXPECT_EQ(text::fold_case(form), form) << c.clean;
    EXPECT_EQ(address_initial(form), c.initial) << c.clean;
  }
  // A name of letters that fold to nothing is no name.
  EXPECT_EQ(clean_name("\u3164"), "");
}

TEST(NameCleaning, AsciiTransliteratesThenCleans) {
  struct Case {
    std::string name;
    std::string clean;
  };
  const Case cases[] = {
      {"Anna", "Anna"},
      {"Dr.", "Dr"},
      {"Βλάχος", "Blachos"},
      {"Козлова", "Kozlova"},
      {"山本", "shanben"},
      {"Weiß", "Weiss"},
      {"Brontë", "Bronte"},
      {"Łukasz", "Lukasz"},
      {"\u212Aelvin", "Kelvin"},
      {"N\u02DCzamett\u02DCn", "Nzamettn"},
      {"\u216B", "XII"},
      {"\U0001F600", ""},
      {"\u0301", ""},
  };
  NameCleaner cleaner(NameScript::Ascii);
  for (int pass = 0; pass < 2; ++pass) {  // the second pass is served from the cleaner's memory
    for (const auto& c : cases) EXPECT_EQ(cleaner.clean(c.name), c.clean) << c.name;
  }
  EXPECT_EQ(NameCleaner(NameScript::Unicode).clean("Βλάχος."), "Βλάχος");
}

// Addresses are compared ignoring case by the systems that load them: a database's lower()
// (full or one character at a time) or an ASCII-only fold. A user part is made of the lower-case
// forms of clean names, dots, underscores and digits; each character those forms can hold must
// already be its own lower case, or two addresses could differ in bytes and still be one.
TEST(NameCleaning, LowerCaseNamesStayAsTheyAreUnderAnyLowerCasing) {
  std::size_t checked = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (!is_name_char(c)) continue;
    std::string name;
    text::append_utf8(name, c);
    const std::string lower = text::to_lower(name);
    ASSERT_EQ(text::to_lower(lower), lower) << std::hex << std::uint32_t{c};
    for (std::size_t pos = 0; pos < lower.size();) {
      const char32_t d = text::decode_next(lower, pos);
      ASSERT_EQ(static_cast<char32_t>(u_tolower(static_cast<UChar32>(d))), d)
          << std::hex << std::uint32_t{c} << " gives " << std::uint32_t{d};
      ASSERT_FALSE(d >= 'A' && d <= 'Z') << std::hex << std::uint32_t{c};
    }
    ++checked;
  }
  EXPECT_GT(checked, 100000u);
  // In context only a capital sigma maps differently, and both of its lower-case forms stay.
  EXPECT_EQ(text::to_lower("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(text::to_lower(text::to_lower("ΟΔΟΣ")), "οδος");
}

TEST(NameKey, FirstCodePointOfTheLowerCaseFormWhenTheInitialAgrees) {
  EXPECT_EQ(name_key("anna", "a"), U'a');
  EXPECT_EQ(name_key("émile", "é"), U'é');
  EXPECT_EQ(name_key("i\u0307lkay", "i\u0307"), U'i');
  EXPECT_EQ(name_key("anna", "b"), std::nullopt);
  EXPECT_EQ(name_key("", "a"), std::nullopt);
  EXPECT_EQ(name_key("anna", ""), std::nullopt);
}

}  // namespace
}  // namespace corvane
