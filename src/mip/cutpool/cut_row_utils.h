// Row tests that separators share: whether a candidate cut is violated at a
// point for the right reason.
#pragma once

#include <cstdint>

#include "presolve/postsolve/crush.h"  // drop_tiny_coefficients, shared with presolve

// 1 when the row (sense '=' read as |activity - rhs|, any other as <=) is
// violated at point by at least what its out-of-bound entries can explain
// (b and c weigh their largest coefficient and their number), else 0.
int row_violation_test(int32_t n, const int32_t *ind, const double *val, char sense, double rhs,
                       const double *ub, const double *lb, const double *point, double b,
                       double c);
// drop_tiny_coefficients, the second of them, lives with the crushing of
// rows in presolve (the layer below), whose routine the cut rows share.
