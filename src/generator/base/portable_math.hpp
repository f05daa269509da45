#pragma once
// Functions whose results must be the same bits on every machine, because a plan or a weight
// that a seeded run draws by follows from them: built of additions, multiplications and
// divisions alone (a library's exp may differ from another's in its last bit).

namespace corvane {

// 1 - e^-x for x >= 0 (0 for anything else), accurate for small x too.
double one_minus_exp_neg(double x);

// The natural logarithm (minus infinity for x <= 0): x = m * 2^e with m near 1, and
// log(m) = 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.172, by its series.
double portable_log(double x);

}  // namespace corvane
