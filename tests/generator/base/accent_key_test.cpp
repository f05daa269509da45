#include "generator/base/accent_key.hpp"

#include <gtest/gtest.h>

#include <string>

#include "generator/addresses/excluded_set.hpp"
#include "generator/addresses/key_set.hpp"

namespace corvane {
namespace {

TEST(AccentKey, TwinsShareAKeyAndOthersDoNot) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"\u00E5ngstr\u00F6m15@example.com", "angstrom15@example.com", true},
      {"zo\u00EB", "zoe\u0301", true},                     // precomposed or with a combining mark
      {"\u00E6sa", "aesa", true},                          // a letter weighed as two
      {"\u0153dipe", "oedipe", true},                      //
      {"\u00F8le.\u0142ukasz", "ole.lukasz", true},        // letters with a stroke
      {"\u0111or\u0111e", "dorde", true},                  //
      {"ali\u0663", "ali3", true},                         // digits of another script
      {"\u3055\u304F\u3089", "\u30B5\u30AF\u30E9", true},  // hiragana and katakana
      {"m\u00FCnchen.de", "munchen.de", true},             // domains too
      {"\U00010428x", "\U00010429x", true},                // beyond the BMP: all alike
      {"ABC", "abc", true},                                // ASCII case
      {"anna", "ana", false},
      {"\u00FEor", "tor", false},     // thorn is a letter of its own
      {"\u03B1\u03B2", "ab", false},  // Greek is not Latin
      {"a.b", "ab", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(accent_key(c.a) == accent_key(c.b), c.same) << c.a << " / " << c.b;
  }
  EXPECT_EQ(accent_key("\u00E5ngstr\u00F6m"), "angstrom");
  EXPECT_EQ(accent_key("\u00E6"), "ae");
  // Ill-formed bytes key as U+FFFD, one byte at a time.
  EXPECT_EQ(accent_key("a\xff"), "a\xef\xbf\xbd");
}

TEST(AccentKey, StartOfACellIsTheKeysFirstCodePoint) {
  EXPECT_EQ(accent_key_start(U'\u00E5'), U'a');
  EXPECT_EQ(accent_key_start(U'\u00E6'), U'a');
  EXPECT_EQ(accent_key_start(U'a'), U'a');
  EXPECT_EQ(accent_key_start(U'\u30B5'), accent_key_start(U'\u3055'));
  // A mark keys to nothing: it stands for itself.
  EXPECT_EQ(accent_key_start(U'\u0301'), U'\u0301');
  EXPECT_EQ(cell_code_point(U'\u00E5', DistinctRule::Case), U'\u00E5');
}

TEST(AccentKey, ExcludedSetAndKeySetCompareByKeys) {
  ExcludedSet by_case;
  ExcludedSet by_accents(DistinctRule::Accents);
  for (ExcludedSet* set : {&by_case, &by_accents}) {
    ASSERT_TRUE(set->add_line("  ANGSTROM@Example.COM "));
    set->finish();
  }
  EXPECT_FALSE(by_case.contains("\u00E5ngstr\u00F6m@example.com"));
  EXPECT_TRUE(by_accents.contains("\u00E5ngstr\u00F6m@example.com"));
  EXPECT_TRUE(by_accents.contains_fingerprint(accent_fingerprint("angstrom@example.com")));
  EXPECT_FALSE(by_accents.contains("angstrom@example.org"));

  KeySet keys;
  EXPECT_TRUE(keys.insert(accent_fingerprint("\u00E5sa@x.org")));
  EXPECT_FALSE(keys.insert(accent_fingerprint("asa@x.org")));
  EXPECT_TRUE(keys.contains(accent_fingerprint("asa@x.org")));
  // Past several growths, everything inserted is still found, and only that.
  for (std::uint64_t i = 0; i < 100000; ++i) ASSERT_TRUE(keys.insert(i * 0x9E3779B97F4A7C15ULL));
  for (std::uint64_t i = 0; i < 100000; ++i) ASSERT_TRUE(keys.contains(i * 0x9E3779B97F4A7C15ULL));
  EXPECT_FALSE(keys.contains(3));
  EXPECT_EQ(keys.size(), 100001u);
}

}  // namespace
}  // namespace corvane
