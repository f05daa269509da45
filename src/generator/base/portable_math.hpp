#pragma once
// Functions whose results must be the same bits on every machine, because a plan or a weight
// that a seeded run draws by follows from them: built of additions, multiplications and
// divisions alone (a library's exp may differ from another's in its last bit).

namespace corvane {

// 1 - e^-x for x >= 0 (0 for anything else), accurate for small x too.
double one_minus_exp_neg(double x);

}  // namespace corvane
