#include "generator/base/portable_math.hpp"

#include <cmath>
#include <limits>

namespace corvane {

double one_minus_exp_neg(double x) {
  if (!(x > 0)) return 0;
  if (x < 0.5) {
    // The series x - x^2/2! + x^3/3! - ..., its terms shrinking fast.
    double term = x;
    double sum = 0;
    for (int n = 1; n < 30 && term != 0; ++n) {
      sum += term;
      term *= -x / (n + 1);
    }
    return sum;
  }
  if (x > 60) return 1;
  // e^-x = (e^-(x / 2^m))^(2^m) with x / 2^m below 1/16.
  int m = 0;
  double y = x;
  while (y >= 1.0 / 16) {
    y /= 2;
    ++m;
  }
  double e = 1;
  double term = 1;
  for (int n = 1; n < 20; ++n) {
    term *= -y / n;
    e += term;
  }
  for (int i = 0; i < m; ++i) e *= e;
  return 1 - e;
}

double portable_log(double x) {
  if (!(x > 0)) return -std::numeric_limits<double>::infinity();
  int e = 0;
  double m = std::frexp(x, &e);  // exact: m in [0.5, 1)
  if (m < 0.70710678118654752) {
    m *= 2;
    --e;
  }
  const double s = (m - 1) / (m + 1);
  const double s2 = s * s;
  double term = s;
  double sum = 0;
  for (int k = 1; k <= 25; k += 2) {
    sum += term / k;
    term *= s2;
  }
  return 2 * sum + e * 0.69314718055994530942;
}

}  // namespace corvane
