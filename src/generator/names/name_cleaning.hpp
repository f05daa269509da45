#pragma once
// What a name may hold once it goes into a user part: letters, combining marks, decimal digits,
// '-' and '\''. Everything else (full stops, commas, '@', other punctuation and symbols,
// controls, format characters such as a byte-order mark, white space) is removed, the rest is
// put in Unicode normalisation form C, and characters at the start that would join with
// whatever stands before the name (a combining mark with no letter of its own) are dropped
// too. A name left without a letter or a digit, or whose address form (below) has none, is
// nothing.
//
// So a user part built from clean names has dots only where a pattern puts them, and two
// names that are canonically equivalent become the same bytes.
//
// In ASCII mode a name is first transliterated ("Any-Latin; Latin-ASCII") and then cleaned to
// ASCII letters, digits, '-' and '\''. Transliteration is slow (microseconds a name), so each
// distinct name is transliterated once per cleaner.

#include <unicode/uversion.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

U_NAMESPACE_BEGIN
class Transliterator;
U_NAMESPACE_END

namespace corvane {

enum class NameScript { Unicode, Ascii };

class NameCleaner {
 public:
  explicit NameCleaner(NameScript script);
  ~NameCleaner();
  NameCleaner(NameCleaner&&) noexcept;
  NameCleaner& operator=(NameCleaner&&) noexcept;

  NameScript script() const { return script_; }
  // The clean form of `name`; empty when nothing usable is left.
  std::string clean(std::string_view name);
  // A quick test that `name` is its own clean form (an ASCII name that holds nothing to
  // remove), so that most names of a list need no copy; false means "ask `clean`".
  static bool is_clean_ascii(std::string_view name);
  // Why a name that cleans to nothing was dropped, for the warning that counts them.
  std::string_view drop_reason() const;
  // The name as a record shows it beside the address: as written (capitals, punctuation and
  // all) without control characters, which no one means to show and a database text column
  // may refuse (NUL); in ASCII mode transliterated and kept to printable ASCII.
  std::string display(std::string_view name);

 private:
  NameScript script_;
  std::unique_ptr<icu::Transliterator> transliterator_;
  std::unordered_map<std::string, std::string> ascii_forms_;
  // The transliteration's ASCII characters, by name.
  const std::string& ascii_letters(std::string_view name);
  std::unordered_map<std::string, std::string> latin_forms_;
};

// The form a clean name takes in user parts: its compatibility caseless form (NFKC_Casefold,
// so "Ｊｏｈｎ", "John" and "JOHN" all give "john", "Straße" gives "strasse"), cleaned again.
// It folds to itself. Empty only for a name that folds to nothing usable.
std::string address_form(std::string_view clean);
// The initial of an address form: its first character with the marks that belong to it.
std::string address_initial(std::string_view form);
// The first code point of an address form, which is where every user part built from the name
// begins (see partition.hpp); none when the name cannot be placed by it (an empty form or
// initial, or an initial whose first code point differs from the form's).
std::optional<char32_t> name_key(std::string_view form, std::string_view initial);

// The Unicode cleaning alone (no transliteration), for tests and the cleaner.
std::string clean_name(std::string_view name);
// True when `c` may stand in a clean name (anywhere but, for a combining mark, first).
bool is_name_char(char32_t c);

}  // namespace corvane
