// The smallest value of one term of a linear or quadratic expression over
// column bounds: a linear term c x_j, a square term c x_j^2 and a product
// term c x_i x_j.  A bound at or beyond the caller's infinity (in
// magnitude) is infinite; a term that is unbounded below gives -1e100.
#pragma once

#include <cstdint>

// The value the term routines give for a term unbounded below.
constexpr double TERM_UNBOUNDED = -1e100;

double term_min_activity(int32_t j, double c, const double *lb, const double *ub,
                         double infinity);
double square_min_activity(int32_t j, double c, const double *lb, const double *ub,
                           double infinity);
// i and j may be equal (then the square term).
double bilinear_min_activity(int32_t i, int32_t j, double c, const double *lb, const double *ub,
                             double infinity);
