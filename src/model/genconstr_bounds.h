// The ranges a norm of a set of columns can take over their bounds: for
// the bounds of a resultant of a NORM constraint, from its operands.
//
// Each routine reads the columns ind[0 .. count) of the bound arrays lb
// and ub, with the weights w (multiplicities of the operands; ignored by
// the infinity norm) and returns the interval [*lo, *hi], clamped into
// [-1e30, 1e30].  Over a column the magnitude |x| ranges over [lb, ub]
// when lb >= 0, [-ub, -lb] when ub <= 0, else [0, max(-lb, ub)].
#pragma once

#include <cstdint>

struct Env;

// The weighted count of nonzero columns: lo sums the weights of columns
// surely nonzero (lb > IntFeasTol or ub < -IntFeasTol), hi those of
// columns possibly nonzero.
void norm0_range(const Env *env, const double *lb, const double *ub, int32_t count,
                 const int32_t *ind, const double *w, double *lo, double *hi);
// The weighted sum of magnitudes.
void norm1_range(const double *lb, const double *ub, int32_t count, const int32_t *ind,
                 const double *w, double *lo, double *hi);
// The square root of the weighted sum of squared magnitudes (hi 1e30 once
// that sum reaches 1e30).
void norm2_range(const double *lb, const double *ub, int32_t count, const int32_t *ind,
                 const double *w, double *lo, double *hi);
// The largest magnitude: lo is 0, hi the largest magnitude bound (0 for
// no columns).
void norminf_range(const double *lb, const double *ub, int32_t count, const int32_t *ind,
                   double *lo, double *hi);
