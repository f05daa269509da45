#include "generator/names/name_cleaning.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "generator/base/unicode_text.hpp"

namespace corvane {

namespace {

bool is_ascii_letter_or_digit(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_ascii_name_char(char32_t c) { return is_ascii_letter_or_digit(c) || c == '-' || c == '\''; }

std::uint32_t category_mask(char32_t c) { return U_GET_GC_MASK(static_cast<UChar32>(c)); }

bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) return is_ascii_letter_or_digit(c);
  return (category_mask(c) & (U_GC_L_MASK | U_GC_ND_MASK)) != 0;
}

bool has_letter_or_digit(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    if (is_letter_or_digit(text::decode_next(s, pos))) return true;
  }
  return false;
}

// Keeps the ASCII name characters of an all-ASCII text.
std::string clean_ascii(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    if (is_ascii_name_char(static_cast<unsigned char>(c))) out.push_back(c);
  }
  const bool usable = std::any_of(out.begin(), out.end(), [](char c) {
    return is_ascii_letter_or_digit(static_cast<unsigned char>(c));
  });
  return usable ? out : std::string();
}

bool is_all_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

const icu::Normalizer2* nfc() {
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
  }();
  return instance;
}

// A combining mark, or a character that composes with the one before it.
bool joins_what_stands_before(char32_t c) {
  return (category_mask(c) & U_GC_M_MASK) != 0 ||
         (nfc() != nullptr && !nfc()->hasBoundaryBefore(static_cast<UChar32>(c)));
}

// Building the transliterator reads and compiles its rules; a copy of a built one is ready far
// sooner.
const icu::Transliterator* ascii_prototype() {
  static const std::unique_ptr<icu::Transliterator> prototype = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> t(
        icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
    if (U_FAILURE(status)) t.reset();
    return t;
  }();
  return prototype.get();
}

}  // namespace

bool is_name_char(char32_t c) {
  if (c < 0x80) return is_ascii_name_char(c);
  if (c == text::REPLACEMENT) return false;
  return (category_mask(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0;
}

std::string clean_name(std::string_view name) {
  if (is_all_ascii(name)) return clean_ascii(name);
  std::string kept;
  kept.reserve(name.size());
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t start = pos;
    const char32_t c = text::decode_next(name, pos);
    if (is_name_char(c)) kept.append(name.substr(start, pos - start));
  }
  std::string composed;
  if (const icu::Normalizer2* n = nfc()) {
    icu::StringByteSink<std::string> sink(&composed);
    UErrorCode status = U_ZERO_ERROR;
    n->normalizeUTF8(0, icu::StringPiece(kept.data(), static_cast<int32_t>(kept.size())), sink,
                     nullptr, status);
    if (U_FAILURE(status)) composed = kept;
  } else {
    composed = kept;
  }
  // A mark first would join a name to whatever stands before it in a user part (a dot, an
  // underscore or the other name), and so would a character that composes with the one
  // before it; validators refuse a local part that starts with a mark.
  std::size_t begin = 0;
  while (begin < composed.size()) {
    std::size_t next = begin;
    if (!joins_what_stands_before(text::decode_next(composed, next))) break;
    begin = next;
  }
  composed.erase(0, begin);
  // A name of letters that fold to nothing (a Hangul filler) would make an empty user part.
  if (!has_letter_or_digit(composed) || address_form(composed).empty()) return std::string();
  return composed;
}

std::string address_form(std::string_view clean) {
  if (is_all_ascii(clean)) return text::to_lower(clean);
  // Folding can bring in what a clean name may not hold (some presentation forms fold to a
  // space and a mark), and cleaning that out can leave text that folds again; a name settles
  // in one or two rounds. The result folds to itself, so two forms that differ in bytes differ
  // under every caseless comparison too.
  std::string form(clean);
  for (int round = 0; round < 4; ++round) {
    std::string folded = text::fold_case(form);
    if (folded == form) return has_letter_or_digit(form) ? form : std::string();
    std::string cleaned;
    cleaned.reserve(folded.size());
    for (std::size_t pos = 0; pos < folded.size();) {
      const std::size_t start = pos;
      if (is_name_char(text::decode_next(folded, pos))) {
        cleaned.append(folded, start, pos - start);
      }
    }
    std::size_t begin = 0;
    while (begin < cleaned.size()) {
      std::size_t next = begin;
      if (!joins_what_stands_before(text::decode_next(cleaned, next))) break;
      begin = next;
    }
    form = cleaned.substr(begin);
  }
  return std::string();
}

std::string address_initial(std::string_view form) {
  if (form.empty()) return std::string();
  std::size_t end = 0;
  text::decode_next(form, end);
  // The first character with the marks that belong to it ("i" and a combining dot above).
  while (end < form.size()) {
    std::size_t next = end;
    if (!joins_what_stands_before(text::decode_next(form, next))) break;
    end = next;
  }
  return std::string(form.substr(0, end));
}

bool NameCleaner::is_clean_ascii(std::string_view name) {
  bool letter_or_digit = false;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (!is_ascii_name_char(b)) return false;
    letter_or_digit = letter_or_digit || is_ascii_letter_or_digit(b);
  }
  return letter_or_digit;
}

NameCleaner::NameCleaner(NameScript script) : script_(script) {
  if (script_ == NameScript::Ascii) {
    if (const icu::Transliterator* prototype = ascii_prototype()) {
      transliterator_.reset(prototype->clone());
    }
  }
}

NameCleaner::~NameCleaner() = default;
NameCleaner::NameCleaner(NameCleaner&&) noexcept = default;
NameCleaner& NameCleaner::operator=(NameCleaner&&) noexcept = default;

std::string NameCleaner::clean(std::string_view name) {
  if (script_ == NameScript::Unicode) return clean_name(name);
  if (is_all_ascii(name)) return clean_ascii(name);
  const std::string key(name);
  if (const auto it = ascii_forms_.find(key); it != ascii_forms_.end()) return it->second;
  std::string out = clean_ascii(ascii_letters(name));
  ascii_forms_.emplace(key, out);
  return out;
}

const std::string& NameCleaner::ascii_letters(std::string_view name) {
  const std::string key(name);
  if (const auto it = latin_forms_.find(key); it != latin_forms_.end()) return it->second;
  std::string latin;
  if (transliterator_) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    transliterator_->transliterate(u);
    u.toUTF8String(latin);
  }
  // Whatever the transform leaves outside ASCII (symbols, scripts it has no rules for) goes.
  std::string ascii;
  for (std::size_t pos = 0; pos < latin.size();) {
    const char32_t c = text::decode_next(latin, pos);
    if (c < 0x80) ascii.push_back(static_cast<char>(c));
  }
  return latin_forms_.emplace(key, std::move(ascii)).first->second;
}

std::string NameCleaner::display(std::string_view name) {
  const bool ascii = script_ == NameScript::Ascii;
  const std::string_view source = ascii && !is_all_ascii(name) ? ascii_letters(name) : name;
  std::string out;
  out.reserve(source.size());
  for (std::size_t pos = 0; pos < source.size();) {
    const std::size_t start = pos;
    const char32_t c = text::decode_next(source, pos);
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    if (!control) out.append(source.substr(start, pos - start));
  }
  return out;
}

std::string_view NameCleaner::drop_reason() const {
  return script_ == NameScript::Ascii ? "no ASCII letters or digits" : "no letters or digits";
}

std::optional<char32_t> name_key(std::string_view form, std::string_view initial) {
  if (form.empty() || initial.empty()) return std::nullopt;
  std::size_t at = 0;
  const char32_t key = text::decode_next(form, at);
  at = 0;
  if (text::decode_next(initial, at) != key) return std::nullopt;
  return key;
}

}  // namespace corvane
