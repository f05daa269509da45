#include "generator/base/portable_math.hpp"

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

}  // namespace corvane
