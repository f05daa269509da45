/*
 * Gives each possible attempt (pattern, names, number, domain) a bit position of its own in one
 * flat table, so that a repeat can be told without spelling the address. AttemptIds first turns
 * list entries into numbers for distinct names, and their counts then size the table. Lists or
 * products that are too large leave the table empty, and index answers NONE.
 */
#include "generator/generation/taken_attempts.hpp"

#include <string>
#include <unordered_map>

namespace corvane {

TakenAttempts::TakenAttempts(std::uint64_t first_count, std::uint64_t last_count,
                             std::uint64_t number_max, std::uint64_t domain_count)
    : first_(first_count), last_(last_count), numbers_(number_max + 1), domains_(domain_count) {
  // Counted in floating point first, so that no product can overflow.
  const double f = static_cast<double>(first_);
  const double l = static_cast<double>(last_);
  const double n = static_cast<double>(numbers_);
  const double d = static_cast<double>(domains_);
  const double total = (3 * f * l + f * l * n + f * n) * d;
  if (first_ == 0 || last_ == 0 || domains_ == 0 || total > static_cast<double>(MAX_BITS)) return;
  const std::uint64_t pair = first_ * last_ * domains_;
  // The pattern's enum value picks its block, so these sizes must stay in the enum's order and
  // agree with the formulas in index.
  const std::uint64_t blocks[5] = {pair, pair, pair * numbers_, pair, first_ * numbers_ * domains_};
  std::uint64_t at = 0;
  for (int k = 0; k < 5; ++k) {
    base_[k] = at;
    at += blocks[k];
  }
  bits_.assign(at / 64 + 1, 0);
}

std::uint64_t TakenAttempts::index(PatternKind kind, std::uint64_t first, std::uint64_t last,
                                   std::uint64_t number, std::uint64_t domain) const {
  if (bits_.empty() || first >= first_ || last >= last_ || number >= numbers_ ||
      domain >= domains_) {
    return NONE;
  }
  const std::uint64_t base = base_[static_cast<int>(kind)];
  switch (kind) {
    // With 3 last names, 10 numbers and 4 domains, first 1, last 2, number 7, domain 3 gives
    // ((1*3+2)*10+7)*4+3 = 231 past the base.
    case PatternKind::InitialLastNumber:
      return base + ((first * last_ + last) * numbers_ + number) * domains_ + domain;
    case PatternKind::FirstNumber:
      return base + (first * numbers_ + number) * domains_ + domain;
    case PatternKind::FirstDotLast:
    case PatternKind::FirstLast:
    case PatternKind::FirstUnderscoreLast:
      break;
  }
  // The number plays no part here, so attempts that differ only in it share a bit.
  return base + (first * last_ + last) * domains_ + domain;
}

namespace {

// One number per distinct name as addresses see it, over the word list's entries and then the
// cache's; empty when the lists are too long for the bits to be worth having.
std::vector<std::uint32_t> distinct_names(const NameList& words, const NameList& cache,
                                          std::uint64_t& count) {
  constexpr std::size_t UP_TO = std::size_t{1} << 16;
  count = 0;
  // The count stays 0, which makes the TakenAttempts constructor leave its table empty.
  if (words.size() + cache.size() > UP_TO) return {};
  std::vector<std::uint32_t> ids;
  ids.reserve(words.size() + cache.size());
  std::unordered_map<std::string, std::uint32_t> seen;
  for (const NameList* list : {&words, &cache}) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      std::string key(list->lower(i));
      key += '\0';
      // Entries with the same lower-case form but another initial stay distinct, since one pattern
      // uses the initial alone.
      key += list->initial(i);
      const auto [it, added] = seen.emplace(std::move(key), static_cast<std::uint32_t>(count));
      if (added) ++count;
      // Repeats get an id too, keeping ids aligned with positions: cache entry i sits at
      // words.size() + i.
      ids.push_back(it->second);
    }
  }
  return ids;
}

}  // namespace

void AttemptIds::build(const NameList& first_words, const NameList& first_cache,
                       const NameList& last_words, const NameList& last_cache,
                       std::uint64_t number_max, std::uint64_t domain_count) {
  std::uint64_t firsts = 0;
  std::uint64_t lasts = 0;
  first_ids_ = distinct_names(first_words, first_cache, firsts);
  last_ids_ = distinct_names(last_words, last_cache, lasts);
  taken_ = TakenAttempts(firsts, lasts, number_max, domain_count);
  // Set even when the table came out empty.
  built_ = true;
}

}  // namespace corvane
