// One dual simplex iteration on a model with piecewise-linear costs: the
// leaving row, its oriented pivot row with the leaving column's own entry
// behind it, and the piecewise ratio test with its step; repeated while the
// steps only move pieces or drop rows.
#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/limits.h"
#include "runtime/work.h"
#include "simplex/basis_products.h"
#include "simplex/dual_simplex.h"
#include "simplex/extended_real.h"
#include "simplex/lu_solve.h"
#include "simplex/pwl_dual.h"
#include "simplex/pwl_work.h"
#include "simplex/refactor_control.h"

namespace {

template <typename Real>
int ratio_step(SimplexWork *sw, int32_t *k, WorkCounter *wc) {
    // The leaving row as the plain iteration chooses it.
    if (!dual_choose_leaving_row<Real>(sw, k, wc)) return PWL_DUAL_NO_CHANGE;
    const int32_t r = sw->basis.leave_pos;
    const int32_t v = simplex_arrays<Real>(sw)->lu->head[r];
    const int up = double(simplex_arrays<Real>(sw)->xb[r]) > sw->lp.ub[v] ? 1 : 0;
    int32_t structural = 0;
    if (dual_pivot_row<Real>(sw, up, &structural, wc) != 0) {
        sw->basis.leave_pos = -1;
        sw->basis.enter_var = -1;
        return PWL_DUAL_NO_CHANGE;
    }
    simplex_arrays<Real>(sw)->dual_pricing->btran_nnz = simplex_arrays<Real>(sw)->btran_row->count;
    // The leaving column's own entry behind the row (outside its count).
    SparseVectorT<Real> *row = simplex_arrays<Real>(sw)->pivot_row_slices->vec;
    if (v < sw->lp.num_cols) {
        row->idx[row->count] = v;
        row->val[row->count] = up ? Real(-1) : Real(1);
    }
    const bool reselecting = sw->ratio.rejected_count < 0;
    int res = pwl_dual_ratio_test<Real>(sw, up, structural, wc);
    if (res == PWL_DUAL_STOP || res == PWL_DUAL_STEP) {
        if (reselecting) {
            // A re-selected row moved on: the others are offered again.
            sw->factor.markowitz_tol = std::min(0.5, std::max(0.125, sw->factor.markowitz_tol));
            dual_release_rejected(sw, 0);
            *k = 0;
        }
    }
    if (res == PWL_DUAL_STOP) res = PWL_DUAL_NO_CHANGE;
    return res;
}

}  // namespace

template <typename Real>
int dual_pwl_ratio_step(SimplexWork *sw, WorkCounter *wc) {
    int32_t k = sw->ratio.rejected_count;
    return ratio_step<Real>(sw, &k, wc);
}

template <typename Real>
int dual_pwl_iterate(Env *env, SimplexWork *sw, WorkCounter *wc) {
    int32_t k = sw->ratio.rejected_count;
    int rc = 0;
    for (int32_t pass = 1;; pass++) {
        const int res = ratio_step<Real>(sw, &k, wc);
        if (res == PWL_DUAL_FAILED) {
            const int code = sw->pwl_work->error_code;
            if (code != 0) {
                rc = code;
            } else {
                // No entering column could be found: numerical trouble that
                // ends the run (the run's status, not an error of the call).
                sw->basis.leave_pos = -1;
                sw->status = SIMPLEX_STATUS_NUMERIC_END;
            }
            break;
        }
        if (sw->status == SIMPLEX_STATUS_NUMERIC_END) break;
        dual_poll_limits(env, sw, wc, pass);
        if (sw->basis.leave_pos != -1 || sw->factor.refactor_request != 0 || sw->status != 1 ||
            sw->run.clean_pass != 0)
            break;
    }
    dual_loop_end_rejected(sw);
    return rc;
}

template int dual_pwl_ratio_step<double>(SimplexWork *, WorkCounter *);
template int dual_pwl_iterate<double>(Env *, SimplexWork *, WorkCounter *);
template int dual_pwl_ratio_step<long double>(SimplexWork *, WorkCounter *);
template int dual_pwl_iterate<long double>(Env *, SimplexWork *, WorkCounter *);
