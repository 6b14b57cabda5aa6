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

struct WorkCounter;

// The smallest value of scale * (sum vals[k] x_rows[k] x_cols[k] + sum
// lin_val[k] x_lin_ind[k]) over the bounds (bounds at or beyond 1e30 in
// magnitude are infinite), each inexact sum moved one unit downward so that
// the result is a lower bound; -1e100 when some term is unbounded below or
// below -1e20.  Charges 7 units per quadratic and 3 per linear term.
double qrow_min_activity(int32_t qcount, const int32_t *rows, const int32_t *cols,
                         const double *vals, int32_t lcount, const int32_t *lin_ind,
                         const double *lin_val, const double *lb, const double *ub, double scale,
                         WorkCounter *counter);

// The finite part of the smallest value of scale * (sum vals[k] x_rows[k]
// x_cols[k] + sum lin_val[k] x_lin_ind[k]) over the bounds, summed with
// each inexact addition moved one unit downward.  A term is unbounded below
// when a bound it needs is at or beyond infinity in magnitude, and a
// product term also when its minimum is at or below -1e20; unbounded terms
// are counted in *unbounded_count, not summed.  Charges 7 units per
// quadratic and 3 per linear term.
double qrow_min_activity_partial(int32_t qcount, const int32_t *rows, const int32_t *cols,
                                 const double *vals, int32_t lcount, const int32_t *lin_ind,
                                 const double *lin_val, const double *lb, const double *ub,
                                 double scale, double infinity, int32_t *unbounded_count,
                                 WorkCounter *counter);
