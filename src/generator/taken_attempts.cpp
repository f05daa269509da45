/*
 * Maps a pattern and its list positions to a bit in one flat array of five back-to-back blocks,
 * sized once by the constructor and addressed by index().
 */
#include "generator/taken_attempts.hpp"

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
  // Leaves bits_ empty, which index() answers with NONE.
  if (first_ == 0 || last_ == 0 || domains_ == 0 || total > static_cast<double>(MAX_BITS)) return;
  const std::uint64_t pair = first_ * last_ * domains_;
  // The order must match PatternKind's numeric values, since index() picks base_ by them. For 2
  // first names, 3 last names, 10 numbers and 4 domains, the blocks start at 0, 24, 48, 288 and
  // 312.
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
  // The number must be in range even for patterns that ignore it.
  if (bits_.empty() || first >= first_ || last >= last_ || number >= numbers_ ||
      domain >= domains_) {
    return NONE;
  }
  const std::uint64_t base = base_[static_cast<int>(kind)];
  switch (kind) {
    case PatternKind::InitialLastNumber:
      // With those sizes, first 1, last 2, number 9, domain 3 gives 48 + 59 * 4 + 3 = 287, the
      // block's last bit.
      return base + ((first * last_ + last) * numbers_ + number) * domains_ + domain;
    case PatternKind::FirstNumber:
      return base + (first * numbers_ + number) * domains_ + domain;
    case PatternKind::FirstDotLast:
    case PatternKind::FirstLast:
    case PatternKind::FirstUnderscoreLast:
      break;
  }
  return base + (first * last_ + last) * domains_ + domain;
}

}  // namespace corvane
