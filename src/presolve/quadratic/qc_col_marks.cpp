// Column marks of the quadratic constraints and the clean-up of their fixed
// columns (qc_col_marks.h).
#include "presolve/quadratic/qc_col_marks.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr uint32_t QC_BITS = COLFLAG_QC_QUAD | COLFLAG_QC_LIN;
// A column whose bounds lie closer than this is fixed at its lower bound.
constexpr double FIXED_RANGE = 1e-13;
// Merged linear coefficients at or below this magnitude are dropped.
constexpr double DROP_TOL = 1e-10;
// What an accumulator that cancels to exactly 0 holds instead, so that its
// column stays recognisable as listed until the drop test.
constexpr double CANCELLED = 1e-100;

bool fixed(const PresolveModel *pm, int32_t j) { return pm->col_ub[j] - pm->col_lb[j] < FIXED_RANGE; }

// A column taken out of a constraint: both bits go, and the column is
// queued for the passes that follow unless the caller asked for no marks.
void take_out(PresolveModel *pm, int32_t j, int no_mark) {
    pm->col_flags[j] &= ~QC_BITS;
    if (!no_mark && pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
}

// Adds v to the accumulator of column j, listing j when the accumulator
// was empty.
void accumulate(double *acc, int32_t *list, int32_t *listed, int32_t j, double v) {
    if (acc[j] == 0.0) list[(*listed)++] = j;
    acc[j] += v;
    if (acc[j] == 0.0) acc[j] = CANCELLED;
}

}  // namespace

void presolve_clear_qc_col_marks(PresolveModel *pm, WorkCounter *work) {
    for (int32_t j = 0; j < pm->num_cols; j++) pm->col_flags[j] &= ~QC_BITS;
    work_counter_charge(work, double(pm->num_cols));
}

int32_t presolve_mark_qc_cols(PresolveModel *pm, WorkCounter *work) {
    double units = 0.0;
    for (int32_t q = 0; q < pm->qc.count; q++) {
        for (int32_t p = pm->qc.quad_begin[q]; p < pm->qc.quad_end[q]; p++) {
            pm->col_flags[pm->qc.quad_col1[p]] |= COLFLAG_QC_QUAD;
            pm->col_flags[pm->qc.quad_col2[p]] |= COLFLAG_QC_QUAD;
        }
        for (int32_t p = pm->qc.lin_begin[q]; p < pm->qc.lin_end[q]; p++)
            pm->col_flags[pm->qc.lin_col[p]] |= COLFLAG_QC_LIN;
        units += 4.0 * double(pm->qc.quad_end[q] - pm->qc.quad_begin[q]) +
                 2.0 * double(pm->qc.lin_end[q] - pm->qc.lin_begin[q]) + 4.0;
    }
    work_counter_charge(work, units);
    return pm->qc.count;
}

int presolve_qc_remove_fixed_cols(Env *env, PresolveModel *pm, int no_mark) {
    const int32_t nq = pm->qc.count;
    if (nq <= 0) return 0;
    if (pm->scratch.dim_capacity < pm->num_cols)
        KSM_TRY(presolve_reserve_dim_scratch(env, pm, pm->num_cols));
    double *acc = pm->scratch.dim_zero_f64;  // all zero between uses
    int32_t *list = pm->scratch.dim_i32;
    // The merged coefficients get an array of their own: the LP loop keeps
    // its copies of the column bounds in dim_f64 and dim_values while the
    // reduction round calls this clean-up.
    EnvArray<double> merged;
    KSM_TRY(merged.reserve(env, std::max<int64_t>(pm->num_cols, 1)));
    double *vals = merged.data();
    const double feas_tol = env->pv.FeasibilityTol;
    double units = 0.0;

    for (int32_t q = 0; q < nq; q++) {
        const double r0 = pm->qc.rhs[q];
        double rhs = r0;
        int32_t listed = 0;

        // Products: both factors free stays; one fixed factor becomes a
        // linear coefficient of the other; two fixed factors a constant.
        int32_t qout = pm->qc.quad_begin[q];
        for (int32_t p = pm->qc.quad_begin[q]; p < pm->qc.quad_end[q]; p++) {
            const int32_t a = pm->qc.quad_col1[p], b = pm->qc.quad_col2[p];
            const double v = pm->qc.quad_val[p];
            const bool fa = fixed(pm, a), fb = fixed(pm, b);
            if (!fa && !fb) {
                pm->qc.quad_col1[qout] = a;
                pm->qc.quad_col2[qout] = b;
                pm->qc.quad_val[qout++] = v;
                continue;
            }
            const int32_t f = fa ? a : b, o = fa ? b : a;
            take_out(pm, f, no_mark);
            if (fixed(pm, o)) {
                take_out(pm, o, no_mark);
                rhs -= pm->col_lb[f] * v * pm->col_lb[o];
            } else {
                accumulate(acc, list, &listed, o, pm->col_lb[f] * v);
            }
        }
        units += 10.0 * double(pm->qc.quad_end[q] - pm->qc.quad_begin[q]);
        pm->qc.quad_end[q] = qout;

        // Linear terms: fixed ones move into the right-hand side, those of
        // listed columns merge into the accumulator.
        int32_t lout = pm->qc.lin_begin[q];
        for (int32_t p = pm->qc.lin_begin[q]; p < pm->qc.lin_end[q]; p++) {
            const int32_t j = pm->qc.lin_col[p];
            const double v = pm->qc.lin_val[p];
            if (fixed(pm, j)) {
                rhs -= pm->col_lb[j] * v;
                take_out(pm, j, no_mark);
            } else if (acc[j] != 0.0) {
                accumulate(acc, list, &listed, j, v);
            } else {
                pm->qc.lin_col[lout] = j;
                pm->qc.lin_val[lout++] = v;
            }
        }
        units += 6.0 * double(pm->qc.lin_end[q] - pm->qc.lin_begin[q]);
        pm->qc.lin_end[q] = lout;
        pm->qc.rhs[q] = rhs;

        // The merged coefficients that matter, in the order listed; every
        // accumulator goes back to 0.
        int32_t kept = 0;
        for (int32_t k = 0; k < listed; k++) {
            const int32_t j = list[k];
            if (std::fabs(acc[j]) > DROP_TOL) {
                list[kept] = j;
                vals[kept++] = acc[j];
            }
            acc[j] = 0.0;
        }
        units += 4.0 * double(listed);
        // They go into the constraint's free room; what does not fit is
        // appended through the storage's own growth, which moves the
        // constraints behind this one.
        const int32_t room = std::max(0, pm->qc.lin_begin[q + 1] - lout);
        const int32_t in_place = std::min(kept, room);
        for (int32_t k = 0; k < in_place; k++) {
            pm->qc.lin_col[lout] = list[k];
            pm->qc.lin_val[lout++] = vals[k];
            pm->col_flags[list[k]] |= COLFLAG_QC_LIN;
        }
        pm->qc.lin_end[q] = lout;
        if (kept > in_place) {
            const int rc = presolve_qconstr_add_terms(env, pm, q, kept - in_place, list + in_place,
                                                      vals + in_place, 0, nullptr, nullptr,
                                                      nullptr);
            if (rc != 0) {
                work_counter_charge(pm->work, units);
                return rc;
            }
        }

        // An emptied constraint must hold as it stands.
        if (pm->qc.lin_end[q] == pm->qc.lin_begin[q] &&
            pm->qc.quad_end[q] == pm->qc.quad_begin[q]) {
            const double tol = std::max(feas_tol, FIXED_RANGE * std::fabs(r0));
            if (rhs < -tol || (pm->qc.sense[q] == '=' && rhs > tol)) {
                work_counter_charge(pm->work, units);
                return KSM_INFEASIBLE;
            }
            pm->qc.rhs[q] = 0.0;
        }
    }
    units += 4.0 * double(nq);
    work_counter_charge(pm->work, units);
    return 0;
}
