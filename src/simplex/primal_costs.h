// Small inline readers shared by the primal pricing routines: the cost of a
// variable, whether the objective part of the costs is in use, and the
// product of a structural column with a dense row vector.
#pragma once

#include <cstdint>

#include "simplex/primal_pricing.h"
#include "simplex/simplex_work.h"

// Cost of variable j: its objective coefficient for a structural column,
// 0 for a slack.
inline double primal_var_cost(const SimplexWork *work, int32_t j) {
    return (j < work->lp.num_cols && work->lp.obj != nullptr) ? work->lp.obj[j] : 0.0;
}

// Whether the objective part of the costs is in use (phase 2 or composite
// phase 1).
inline bool primal_costs_in_use(const SimplexWork *work) {
    const PrimalPricing *pp = work->pricing.primal_pricing;
    return pp->infeas_count == 0 || pp->composite_phase1 != 0;
}

// a_j^T y for structural j from a dense row vector, summed in the
// arithmetic of y.
template <typename Real>
inline Real primal_column_dot(const SimplexWork *work, int32_t j, const Real *y) {
    Real s = 0;
    const int64_t b = work->lp.col_start[j];
    const int64_t e = b + work->lp.col_len[j];
    for (int64_t k = b; k < e; k++) s += work->lp.values[k] * y[work->lp.row_ind[k]];
    return s;
}
