// What the small quadratic-constraint reductions (qc_inline_reductions.h)
// share: the choice of the fixing and activity-update primitive by the
// matrix form, and the emptying of a constraint.
#pragma once

#include <cstdint>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"

namespace qc_inline {

inline double infinity(Env *env) { return env->pv.KEST_PAR_INFBOUND; }

// A column counts as integer when the model has types and its type is not
// 'C'.
inline bool is_integer(const PresolveModel *pm, int32_t j) {
    return pm->col_type != nullptr && pm->col_type[j] != 'C';
}
inline bool is_binary(const PresolveModel *pm, int32_t j) {
    return pm->col_type != nullptr && pm->col_type[j] == 'B';
}

inline void mark_col(PresolveModel *pm, int32_t j) {
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
}

// Fixes column j at x with its reduction record, by the primitive of the
// current matrix form.
inline int fix_col(Env *env, PresolveModel *pm, int32_t j, double x) {
    if (pm->arr.mode == 1) return presolve_fix_col(env, pm, j, x, infinity(env), 1);
    return presolve_fix_col_with_q(env, pm, j, x, infinity(env), 1);
}

// Moves the bounds of column j to [lb, ub], the row activities first.
inline void set_bounds(Env *env, PresolveModel *pm, int32_t j, double lb, double ub) {
    const double inf = infinity(env);
    if (pm->arr.mode == 1)
        presolve_update_row_activity(pm, j, pm->col_lb[j], pm->col_ub[j], lb, ub, inf);
    else
        presolve_update_activity_linked(pm, j, pm->col_lb[j], pm->col_ub[j], lb, ub, inf);
    pm->col_lb[j] = lb;
    pm->col_ub[j] = ub;
}

// Empties constraint q: no linear and no quadratic terms, right-hand side
// 0, one more removed constraint.
inline void empty_qc(PresolveModel *pm, int32_t q) {
    pm->qc.lin_end[q] = pm->qc.lin_begin[q];
    pm->qc.quad_end[q] = pm->qc.quad_begin[q];
    pm->qc.rhs[q] = 0.0;
    pm->counts.qconstrs_removed++;
}

inline bool is_empty_qc(const PresolveModel *pm, int32_t q) {
    return pm->qc.lin_end[q] == pm->qc.lin_begin[q] && pm->qc.quad_end[q] == pm->qc.quad_begin[q];
}

}  // namespace qc_inline
