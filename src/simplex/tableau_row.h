// One row of the simplex tableau, alpha = y^T [A | I] over all n + m
// variables, from a row y = e_r^T B^-1 of the basis inverse.  The
// structural part comes from a single-slice row-wise copy of the nonbasic,
// non-fixed columns, so only those columns contribute; the slack part is y.
#pragma once

#include <cstdint>

#include "simplex/basis_factor.h"
#include "simplex/simplex_work.h"

// Computes alpha into out (index and value arrays of n + m entries).
//   tol     drop tolerance: rows of a dense y with |y_i| <= tol are skipped,
//           and in the sparse form structural entries with |alpha_j| <= tol
//           are dropped (slack entries are always kept);
//   dense   nonzero: out->val receives alpha over all n + m variables and
//           out->count becomes -1 (the array is cleared first when
//           out->count is 0 on entry, else taken as already zero);
//           zero: out lists the kept entries, y must be sparse (count >= 0),
//           and work->dense_b and work->marks serve as scratch;
//   rowwise a valid copy with one slice;
//   y       sparse (count >= 0) or dense (count < 0, m values);
//   work_estimate  may be null; receives the operation estimate.
// Returns the number of output entries in the sparse form (-1 for a dense
// y in the sparse form, which is refused); in the dense form -1.
int32_t tableau_row(double tol, int dense, SimplexWork *work, const RowwiseMatrix *rowwise,
                    const SparseVectorT<double> *y, SparseVectorT<double> *out, double *work_estimate);
