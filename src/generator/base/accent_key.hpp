#pragma once
// What "the same address" means for a run. By default two addresses are the same when their
// caseless forms are (NFKC_Casefold, which the addresses are made in, so that is equal bytes).
// With DistinctRule::Accents they are also the same when they differ only in accents and other
// marks, or in letters that the case- and accent-insensitive collations of MySQL and MariaDB
// weigh alike ("ångström" and "angstrom", "æ" and "ae", "ø" and "o", Arabic-Indic and ASCII
// digits): a table index with UNIQUE under utf8mb4_general_ci or utf8mb4_unicode_ci then
// refuses none of a run's addresses.
//
// The accent key of a caseless text says it: each character is replaced by a key of its own
// (accent_folds.inc, made from a real server's collation weights by scripts/make-accent-folds;
// characters outside the Basic Multilingual Plane, which those collations weigh alike, all by
// U+FFFD), so two texts with equal keys are the same for the rule, character by character.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

enum class DistinctRule { Case, Accents };

// Appends the accent key of `caseless` (text already in its caseless form) to `out`. ASCII
// letters are lower-cased; ill-formed UTF-8 keys as U+FFFD, one byte at a time.
void append_accent_key(std::string_view caseless, std::string& out);
std::string accent_key(std::string_view caseless);

// The first code point of the key of `c`, or `c` itself when its key is empty (a mark): where
// a user part beginning with `c` lies when runs in parts group addresses by their keys.
char32_t accent_key_start(char32_t c);

// The first code point that stands for `c` when addresses are grouped by where their user
// parts begin: `c` itself by case, accent_key_start(c) by accents.
inline char32_t cell_code_point(char32_t c, DistinctRule rule) {
  return rule == DistinctRule::Accents ? accent_key_start(c) : c;
}

}  // namespace corvane
