// The positive-semidefiniteness test of a quadratic form given as a list
// of terms, for the aggregation of equality quadratic constraints.
#pragma once

#include <cstdint>

struct Model;
struct WorkCounter;

// Whether sign * (sum vals[k] x_rows[k] x_cols[k]) is positive semidefinite
// within PSDTol (a term with rows[k] == cols[k] is a square, any other a
// product counted once; the terms of one pair are summed first).  A
// diagonal-dominance bound decides first; when it fails and factor_allowed
// is set, the factor service of model decides from its largest diagonal
// adjustment.  diag_work (ncols entries) is zero on entry and again on
// return.  *verdict is 1 only when the form is proven PSD.  0 whatever the
// verdict, 10001, or the factor service's error.
int quad_form_psd_test(Model *model, int32_t sign, int32_t n, int32_t ncols, double *diag_work,
                       const int32_t *rows, const int32_t *cols, const double *vals,
                       int32_t factor_allowed, int32_t *verdict, WorkCounter *work);
