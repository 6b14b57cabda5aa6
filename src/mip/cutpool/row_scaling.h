// Scaling of a derived row sum coefs[k] x[cols[k]] <= rhs before it is
// stored as a learned row, and the removal of coefficients too small to
// keep: each such term leaves the row with its smallest value over the
// column's bounds moved into the right-hand side, which keeps the row
// valid.  A term that would need an infinite bound (magnitude 1e30 or
// more) empties the row instead: length 0 and right-hand side 0, which the
// caller treats as no row.  work may be null.
#pragma once

#include <cstdint>

struct WorkCounter;

// Scales the row to at most unit Euclidean norm (a row of smaller norm is
// not scaled) and cleans it with the threshold; returns the new
// right-hand side (also stored through rhs_inout).
double row_normalize_and_clean(int32_t *cols, double *coefs, int32_t *len_inout,
                               double *rhs_inout, const double *lb, const double *ub,
                               double threshold, WorkCounter *work);

// Scales the row by factor and cleans it with the threshold: coefficients
// of magnitude below it leave the row.  Returns the new length (also stored
// through len_inout).
int row_scale_and_clean(int32_t *cols, double *coefs, int32_t *len_inout, double *rhs_inout,
                        double factor, const double *lb, const double *ub, double threshold,
                        WorkCounter *work);
