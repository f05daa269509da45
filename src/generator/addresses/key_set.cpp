/*
 * Reduces a caseless address to a 64-bit fingerprint of its accent key and keeps such fingerprints
 * in a power-of-two table with linear probing. Lookups and inserts start at the fingerprint's low
 * bits and walk forward to a match or a zero slot, so a zero slot must remain; insert grows the
 * table before it passes half full. Nothing is removed, so a zero slot proves absence.
 */
#include "generator/addresses/key_set.hpp"

#include <algorithm>
#include <bit>
#include <string>

#include "generator/addresses/excluded_set.hpp"
#include "generator/base/accent_key.hpp"

namespace corvane {

std::uint64_t accent_fingerprint(std::string_view caseless_address) {
  // Most addresses are plain lower-case ASCII, their own keys: no copy.
  if (std::all_of(caseless_address.begin(), caseless_address.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z');
      })) {
    return address_fingerprint(caseless_address);
  }
  thread_local std::string key;
  key.clear();
  append_accent_key(caseless_address, key);
  return address_fingerprint(key);
}

KeySet::KeySet(std::size_t n) { reserve(n); }

void KeySet::reserve(std::size_t n) {
  // At most half full: short probe runs.
  const std::size_t wanted = std::bit_ceil(std::max<std::size_t>(16, n * 2));
  if (wanted > slots_.size()) rehash(wanted);
}

void KeySet::rehash(std::size_t slots) {
  std::vector<std::uint64_t> old = std::move(slots_);
  slots_.assign(slots, 0);
  mask_ = slots - 1;
  for (const std::uint64_t f : old) {
    if (f == 0) continue;
    // No equality test is needed, as the old entries already differ; the new mask changes where
    // their probe runs start.
    std::size_t i = static_cast<std::size_t>(f) & mask_;
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = f;
  }
}

bool KeySet::contains(std::uint64_t fingerprint) const {
  if (slots_.empty()) return false;
  const std::uint64_t f = stored(fingerprint);
  for (std::size_t i = static_cast<std::size_t>(f) & mask_;; i = (i + 1) & mask_) {
    if (slots_[i] == f) return true;
    if (slots_[i] == 0) return false;
  }
}

bool KeySet::insert(std::uint64_t fingerprint) {
  // With 16 slots, the ninth insert sees 18 > 16 and grows to 32, even if it proves a repeat.
  if ((size_ + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(16, slots_.size() * 2));
  const std::uint64_t f = stored(fingerprint);
  std::size_t i = static_cast<std::size_t>(f) & mask_;
  while (slots_[i] != 0) {
    if (slots_[i] == f) return false;
    i = (i + 1) & mask_;
  }
  slots_[i] = f;
  ++size_;
  return true;
}

}  // namespace corvane
