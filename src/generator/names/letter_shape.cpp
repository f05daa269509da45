#include "generator/names/letter_shape.hpp"

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

// The list's names are what the model learnt, so they score better than anything new; the
// least likely 5 % of them set the bar, but it never refuses more than a quarter of what the
// model makes (a short list's names say little of what else would pass).
double shape_threshold(std::vector<double>& listed_scores, const MadeSample& sample) {
  const std::size_t names = listed_scores.size();
  std::sort(listed_scores.begin(), listed_scores.end());
  std::vector<double> made_scores;
  for (const auto& [score, letters] : sample) made_scores.push_back(score);
  std::sort(made_scores.begin(), made_scores.end());
  return std::min(listed_scores[names * 5 / 100], made_scores[made_scores.size() / 4]);
}

// The lengths wanted, by letters: the list's, for a script of few names spread to the
// neighbouring lengths too (not yet shares). `within` is how many of the names have a length
// a walk can make.
std::vector<double> wanted_lengths(const ListedNames& listed, std::size_t max_bytes,
                                   double& within) {
  std::vector<double> want(max_bytes + 1, 0.0);
  const bool few = listed.per_symbol.size() < 100;
  within = 0;
  for (std::size_t n = 0; n < listed.lengths.size() && n < want.size(); ++n) {
    const auto count = static_cast<double>(listed.lengths[n]);
    within += count;
    if (!few) {
      want[n] += count;
      continue;
    }
    for (int d = -2; d <= 2; ++d) {
      const auto m = static_cast<std::ptrdiff_t>(n) + d;
      if (m < 1 || m >= static_cast<std::ptrdiff_t>(want.size())) continue;
      want[static_cast<std::size_t>(m)] += count * (d == 0                ? 1.0
                                                    : (d == 1 || d == -1) ? 0.5
                                                                          : 0.25);
    }
  }
  return want;
}

// The lengths of the sample's walks that pass the bar (not yet shares), and how many passed.
std::vector<double> made_lengths(const MadeSample& sample, double threshold, std::size_t size,
                                 double& kept) {
  std::vector<double> made(size, 0.0);
  kept = 0;
  for (const auto& [score, letters] : sample) {
    if (score < threshold || letters >= made.size()) continue;
    made[letters] += 1;
    kept += 1;
  }
  return made;
}

// Lengths are kept by min(1, want / (c * made)): the least c whose lengths come within a total
// variation of 0.01 of the best these walks can give (by this sample), so that fewer walks are
// thrown away than with the largest ratio, for a difference no reader sees.
double least_ratio(const std::vector<double>& made, const std::vector<double>& want) {
  auto distance = [&](double c) {
    double total = 0;
    for (std::size_t n = 0; n < want.size(); ++n) total += std::min(made[n], want[n] / c);
    double d = 0;
    for (std::size_t n = 0; n < want.size(); ++n) {
      d += std::fabs(std::min(made[n], want[n] / c) / total - want[n]);
    }
    return d / 2;
  };
  const double best = distance(1e12);
  double c = 1;
  while (c < 1e12 && distance(c) > best + 0.01) c *= 1.02;
  return c;
}

}  // namespace

void fit_shape(LetterShape& shape, ListedNames& listed, const MadeSample& sample,
               std::size_t max_bytes) {
  shape.threshold = shape_threshold(listed.per_symbol, sample);
  double within = 0;
  std::vector<double> want = wanted_lengths(listed, max_bytes, within);
  if (within == 0) return;
  double want_total = 0;
  for (const double x : want) want_total += x;
  for (double& x : want) x /= want_total;
  double kept = 0;
  std::vector<double> made = made_lengths(sample, shape.threshold, want.size(), kept);
  if (kept == 0) return;
  for (double& m : made) m /= kept;
  const double c = least_ratio(made, want);
  double most = 0;
  for (std::size_t n = 0; n < want.size(); ++n) {
    if (made[n] > 0) {
      shape.accept[n] = std::min(1.0, want[n] / (c * made[n]));
      most = std::max(most, shape.accept[n]);
    }
  }
  // The same lengths with the fewest walks thrown away: the likeliest length kept always.
  for (double& a : shape.accept) a = most > 0 ? std::min(1.0, a / most) : 1.0;
}

}  // namespace corvane
