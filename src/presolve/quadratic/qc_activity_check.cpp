// The activity check of the quadratic constraints, their conversion to
// linear rows once they lost their quadratic terms, and the compaction of
// the constraint list (qc_inline_reductions.h).
#include <cmath>

#include "kestrum_c.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/quadratic/qc_col_marks.h"
#include "presolve/quadratic/qc_inline_reductions.h"
#include "presolve/quadratic/qc_inline_support.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/term_activity.h"
#include "runtime/work.h"

namespace {

// How far the activity may pass the right-hand side before a constraint
// counts as holding everywhere.
constexpr double REDUNDANT_TOL = 1e-6;

// The least and greatest activity of constraint q over the bounds, as
// slacks rhs - activity; *min_free (*max_free) is false when that side is
// unbounded.  Returns false when both sides are unbounded (nothing can be
// concluded; the scan stopped there).
bool constraint_slacks(const PresolveModel *pm, int32_t q, double inf, double *slack_min,
                       double *slack_max, bool *min_finite, bool *max_finite, double *units) {
    const PresolveQConstrs &qc = pm->qc;
    double smin = qc.rhs[q], smax = qc.rhs[q];
    int32_t inf_min = 0, inf_max = 0;
    for (int32_t p = qc.quad_begin[q]; p < qc.quad_end[q]; p++) {
        const int32_t a = qc.quad_col1[p], b = qc.quad_col2[p];
        const double v = qc.quad_val[p];
        *units += 5.0;
        const double lo = a == b ? square_min_activity(a, v, pm->col_lb, pm->col_ub, inf)
                                 : bilinear_min_activity(a, b, v, pm->col_lb, pm->col_ub, inf);
        const double hi_neg = a == b ? square_min_activity(a, -v, pm->col_lb, pm->col_ub, inf)
                                     : bilinear_min_activity(a, b, -v, pm->col_lb, pm->col_ub, inf);
        if (lo <= TERM_UNBOUNDED) inf_min++; else smin -= lo;
        if (hi_neg <= TERM_UNBOUNDED) inf_max++; else smax += hi_neg;
        if (inf_min > 0 && inf_max > 0) return false;
    }
    for (int32_t p = qc.lin_begin[q]; p < qc.lin_end[q]; p++) {
        const int32_t j = qc.lin_col[p];
        const double a = qc.lin_val[p];
        const double lb = pm->col_lb[j], ub = pm->col_ub[j];
        *units += 4.0;
        const double least = a > 0.0 ? lb : ub, greatest = a > 0.0 ? ub : lb;
        if (least <= -inf || least >= inf) inf_min++; else smin -= a * least;
        if (greatest <= -inf || greatest >= inf) inf_max++; else smax -= a * greatest;
        if (inf_min > 0 && inf_max > 0) return false;
    }
    *slack_min = smin;
    *slack_max = smax;
    *min_finite = inf_min == 0;
    *max_finite = inf_max == 0;
    return true;
}

// Moves the constraints that still have terms down over the emptied ones,
// in order, with everything that belongs to them; the term storage stays.
void compact_list(PresolveModel *pm, WorkCounter *work) {
    PresolveQConstrs &qc = pm->qc;
    const int32_t n = qc.count;
    int32_t kept = 0;
    for (int32_t q = 0; q < n; q++) {
        if (qc_inline::is_empty_qc(pm, q)) continue;
        if (kept != q) {
            qc.lin_begin[kept] = qc.lin_begin[q];
            qc.lin_end[kept] = qc.lin_end[q];
            qc.quad_begin[kept] = qc.quad_begin[q];
            qc.quad_end[kept] = qc.quad_end[q];
            qc.sense[kept] = qc.sense[q];
            qc.rhs[kept] = qc.rhs[q];
            qc.origin[kept] = qc.origin[q];
        }
        kept++;
    }
    qc.lin_begin[kept] = qc.lin_begin[n];
    qc.quad_begin[kept] = qc.quad_begin[n];
    qc.count = kept;
    work_counter_charge(work, 7.0 * double(n));
}

}  // namespace

int presolve_qc_activity_check(Env *env, PresolveModel *pm, int mode, WorkCounter *work) {
    const double inf = qc_inline::infinity(env);
    const double tol = env->pv.FeasibilityTol;
    double units = 0.0;
    // Slots emptied before (counted then) are compacted away with the
    // ones this check empties.
    int32_t emptied = 0;
    for (int32_t q = 0; q < pm->qc.count; q++) {
        if (qc_inline::is_empty_qc(pm, q)) {
            emptied++;
            continue;
        }
        double smin = 0.0, smax = 0.0;
        bool min_finite = false, max_finite = false;
        if (!constraint_slacks(pm, q, inf, &smin, &smax, &min_finite, &max_finite, &units))
            continue;
        const bool eq = pm->qc.sense[q] == '=';
        if ((min_finite && smin < -tol) || (eq && max_finite && smax > tol)) {
            work_counter_charge(work, units);
            return KSM_INFEASIBLE;
        }
        const bool pinned = min_finite && max_finite && smin < REDUNDANT_TOL && smax > -REDUNDANT_TOL;
        const bool below = !eq && max_finite && smax > -REDUNDANT_TOL;
        if (pinned || below) {
            qc_inline::empty_qc(pm, q);
            emptied++;
        }
    }
    work_counter_charge(work, units);
    if (emptied == 0) return 0;
    compact_list(pm, work);
    if (mode != 1) return 0;

    // The marks anew from what is left; a column that lost its last mark
    // is queued so that the linear passes look at it again.
    EnvArray<int32_t> had;
    KSM_TRY(had.reserve(env, pm->num_cols > 0 ? pm->num_cols : 1));
    const uint32_t bits = COLFLAG_QC_QUAD | COLFLAG_QC_LIN;
    int32_t listed = 0;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        if ((pm->col_flags[j] & bits) == 0) continue;
        had.data()[listed++] = j;
        pm->col_flags[j] &= ~bits;
    }
    presolve_mark_qc_cols(pm, nullptr);
    for (int32_t k = 0; k < listed; k++) {
        const int32_t j = had.data()[k];
        if ((pm->col_flags[j] & bits) == 0) qc_inline::mark_col(pm, j);
    }
    work_counter_charge(work, double(pm->num_cols) + 3.0 * double(listed));
    return 0;
}

int presolve_qc_to_rows(Env *env, PresolveModel *pm) {
    PresolveQConstrs &qc = pm->qc;
    int32_t linear = 0;
    for (int32_t q = 0; q < qc.count; q++)
        if (qc.quad_end[q] == qc.quad_begin[q] && qc.lin_end[q] > qc.lin_begin[q]) linear++;
    if (linear == 0) return 0;
    const int32_t first = pm->num_rows;
    KSM_TRY(presolve_reserve_rows(env, pm, linear));
    int32_t row = first;
    for (int32_t q = 0; q < qc.count; q++) {
        if (qc.quad_end[q] != qc.quad_begin[q] || qc.lin_end[q] == qc.lin_begin[q]) continue;
        pm->row_rhs[row] = qc.rhs[q];
        pm->row_sense[row] = qc.sense[q];
        for (int32_t p = qc.lin_begin[q]; p < qc.lin_end[q]; p++) {
            KSM_TRY(presolve_insert_nonzero(env, pm, row, qc.lin_col[p], qc.lin_val[p], nullptr));
        }
        presolve_compute_row_activity(pm, env, 1, &row);
        qc_inline::empty_qc(pm, q);
        if (pm->worklist != nullptr) presolve_mark_row_cols(pm->worklist, pm, row);
        row++;
    }
    return 0;
}

void presolve_qc_compact(PresolveModel *pm, WorkCounter *work) {
    for (int32_t q = 0; q < pm->qc.count; q++) {
        if (qc_inline::is_empty_qc(pm, q)) {
            compact_list(pm, work);
            return;
        }
    }
}
