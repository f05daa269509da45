#include "generator/base/alias_table.hpp"

#include <cstddef>

namespace corvane {

void build_alias(const std::vector<double>& weight, std::vector<std::uint32_t>& threshold,
                 std::vector<std::uint32_t>& alias) {
  constexpr std::uint64_t ONE = std::uint64_t{1} << 32;
  const std::size_t n = weight.size();
  double sum = 0;
  for (const double w : weight) sum += w;
  std::vector<std::uint64_t> share(n);
  std::uint64_t given = 0;
  std::size_t largest = 0;
  for (std::size_t j = 0; j < n; ++j) {
    share[j] = static_cast<std::uint64_t>(weight[j] / sum * static_cast<double>(n) *
                                          static_cast<double>(ONE));
    given += share[j];
    if (share[j] > share[largest]) largest = j;
  }
  // What rounding left over (or over-gave) goes to the largest.
  share[largest] += n * ONE - given;
  threshold.assign(n, 0xFFFFFFFF);
  alias.resize(n);
  for (std::size_t j = 0; j < n; ++j) alias[j] = static_cast<std::uint32_t>(j);
  std::vector<std::size_t> small;
  std::vector<std::size_t> large;
  for (std::size_t j = 0; j < n; ++j) (share[j] < ONE ? small : large).push_back(j);
  while (!small.empty() && !large.empty()) {
    const std::size_t s = small.back();
    small.pop_back();
    const std::size_t l = large.back();
    threshold[s] = static_cast<std::uint32_t>(share[s]);
    alias[s] = static_cast<std::uint32_t>(l);
    share[l] -= ONE - share[s];
    if (share[l] < ONE) {
      large.pop_back();
      small.push_back(l);
    }
  }
  // What is left is full (up to rounding): itself either way.
}

}  // namespace corvane
