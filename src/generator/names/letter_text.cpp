/*
 * Classifies single code points by ICU's general categories and NFC data, settling ASCII first
 * without a lookup.
 */
#include "generator/names/letter_text.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

namespace corvane {

namespace {

const icu::Normalizer2* nfc() {
  static const icu::Normalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    // A failure is kept as null for good; joins_previous then goes by marks alone.
    return U_SUCCESS(status) ? n : nullptr;
  }();
  return instance;
}

}  // namespace

bool joins_previous(char32_t c) {
  if (c < 0x80) return false;
  if ((U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0) return true;
  // Catches non-marks that compose backwards, such as the Hangul vowel U+1161 after U+1100.
  return nfc() != nullptr && !nfc()->hasBoundaryBefore(static_cast<UChar32>(c));
}

bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_ND_MASK)) != 0;
}

}  // namespace corvane
