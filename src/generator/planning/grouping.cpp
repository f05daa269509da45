#include "generator/planning/grouping.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace corvane {

std::vector<std::size_t> linear_groups(const std::vector<double>& weights, std::size_t groups) {
  std::vector<std::size_t> positive;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    if (weights[i] > 0) positive.push_back(i);
  }
  std::vector<std::size_t> group_of(weights.size(), 0);
  groups = std::max<std::size_t>(1, std::min(groups, positive.size()));
  if (positive.empty()) return group_of;
  // Starts of the groups among the positive items.
  auto pack = [&](double limit) {
    std::vector<std::size_t> starts{0};
    double sum = 0;
    for (std::size_t j = 0; j < positive.size(); ++j) {
      const double w = weights[positive[j]];
      if (j != 0 && sum + w > limit) {
        starts.push_back(j);
        sum = 0;
      }
      sum += w;
    }
    return starts;
  };
  double low = 0;
  double high = 0;
  for (const std::size_t i : positive) {
    low = std::max(low, weights[i]);
    high += weights[i];
  }
  // The smallest limit (to a fine resolution) that packs into `groups` groups.
  for (int step = 0; step < 80 && low < high; ++step) {
    const double mid = low + (high - low) / 2;
    if (mid <= low || mid >= high) break;
    if (pack(mid).size() <= groups) {
      high = mid;
    } else {
      low = mid;
    }
  }
  std::vector<std::size_t> starts = pack(high);
  if (starts.size() > groups) starts = pack(high * (1 + 1e-9));
  // Fewer groups than asked: split the group of most items until there are enough.
  while (starts.size() < groups) {
    std::size_t best = 0;
    std::size_t best_items = 0;
    for (std::size_t g = 0; g < starts.size(); ++g) {
      const std::size_t end = g + 1 < starts.size() ? starts[g + 1] : positive.size();
      if (end - starts[g] > best_items) {
        best_items = end - starts[g];
        best = g;
      }
    }
    starts.insert(starts.begin() + static_cast<std::ptrdiff_t>(best) + 1,
                  starts[best] + best_items / 2);
  }
  std::size_t g = 0;
  std::size_t next_positive = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    if (next_positive < positive.size() && positive[next_positive] == i) {
      while (g + 1 < starts.size() && starts[g + 1] <= next_positive) ++g;
      ++next_positive;
    }
    group_of[i] = g;
  }
  return group_of;
}

std::vector<double> group_sums(const std::vector<double>& weights,
                               const std::vector<std::size_t>& group_of, std::size_t groups) {
  std::vector<double> sums(groups, 0);
  for (std::size_t i = 0; i < weights.size(); ++i) sums[group_of[i]] += weights[i];
  return sums;
}

std::vector<std::uint64_t> apportion(std::uint64_t count, const std::vector<double>& shares) {
  double total = 0;
  for (const double s : shares) total += s;
  std::vector<std::uint64_t> out(shares.size(), 0);
  if (shares.empty() || total <= 0) {
    if (!out.empty()) out[0] = count;
    return out;
  }
  std::vector<std::pair<double, std::size_t>> remainders;
  std::uint64_t given = 0;
  for (std::size_t i = 0; i < shares.size(); ++i) {
    const long double exact =
        static_cast<long double>(count) * static_cast<long double>(shares[i] / total);
    const auto whole = static_cast<std::uint64_t>(std::floor(exact));
    out[i] = std::min(whole, count - given);
    given += out[i];
    remainders.emplace_back(static_cast<double>(exact - static_cast<long double>(whole)), i);
  }
  std::stable_sort(remainders.begin(), remainders.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t j = 0; given < count; j = (j + 1) % remainders.size()) {
    ++out[remainders[j].second];
    ++given;
  }
  return out;
}

}  // namespace corvane
