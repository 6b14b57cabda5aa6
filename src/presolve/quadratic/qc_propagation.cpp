// Bound propagation through the quadratic constraints
// (qc_inline_reductions.h), with the coefficient tightening of binary
// columns in the inequalities of the main presolve.
#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/model_hooks.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/quadratic/qc_inline_reductions.h"
#include "presolve/quadratic/qc_inline_support.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/term_activity.h"
#include "runtime/work.h"

namespace {

constexpr double IMPROVE_TOL = 1e-6;
constexpr double FIXED_RANGE = 1e-13;

// The bounds the pass reads and writes: the model's or the caller's
// copies.
struct BoundView {
    double *lb;
    double *ub;
    bool copies;
};

// Stores a new bound pair of column c in the view (the model's through the
// activity update).
void store(Env *env, PresolveModel *pm, const BoundView &v, int32_t c, double lb, double ub) {
    if (v.copies) {
        v.lb[c] = lb;
        v.ub[c] = ub;
    } else {
        qc_inline::set_bounds(env, pm, c, lb, ub);
    }
}

// Whether the inequality q holds on the whole box of the view: its
// greatest activity is finite and at most rhs + 1e-6.
bool holds_everywhere(const PresolveModel *pm, int32_t q, const BoundView &v, double inf) {
    const PresolveQConstrs &qc = pm->qc;
    double greatest = 0.0;
    for (int32_t p = qc.quad_begin[q]; p < qc.quad_end[q]; p++) {
        const double m = bilinear_min_activity(qc.quad_col1[p], qc.quad_col2[p], -qc.quad_val[p],
                                               v.lb, v.ub, inf);
        if (m <= TERM_UNBOUNDED) return false;
        greatest -= m;
    }
    for (int32_t p = qc.lin_begin[q]; p < qc.lin_end[q]; p++) {
        const double m = term_min_activity(qc.lin_col[p], -qc.lin_val[p], v.lb, v.ub, inf);
        if (m <= TERM_UNBOUNDED) return false;
        greatest -= m;
    }
    return greatest <= qc.rhs[q] + IMPROVE_TOL;
}

// Applies the derived bounds [l, u] of column c; 3 when they cross the
// other bound by more than FeasibilityTol.
int apply(Env *env, PresolveModel *pm, const BoundView &v, int32_t c, double l, double u) {
    const double tol = env->pv.FeasibilityTol;
    if (u < v.ub[c] - IMPROVE_TOL) {
        qc_inline::mark_col(pm, c);
        const double nub = (u <= v.lb[c] && u >= v.lb[c] - tol) ? v.lb[c] : u;
        store(env, pm, v, c, v.lb[c], nub);
        pm->counts.bound_changes++;
        if (v.ub[c] - v.lb[c] < -tol) {
            pm->infeas.col = c;
            return KSM_INFEASIBLE;
        }
    }
    if (l > v.lb[c] + IMPROVE_TOL) {
        qc_inline::mark_col(pm, c);
        const double nlb = (l >= v.ub[c] && l <= v.ub[c] + tol) ? v.ub[c] : l;
        store(env, pm, v, c, nlb, v.ub[c]);
        pm->counts.bound_changes++;
        if (v.ub[c] - v.lb[c] < -tol) {
            pm->infeas.col = c;
            return KSM_INFEASIBLE;
        }
    }
    return 0;
}

// Moves what the copies derived into the model: the columns they fix,
// and with KEST_PAR_PREBOUND above 1 every bound better by more than 1e-6.
int settle_copies(Env *env, PresolveModel *pm, double *lb_copy, double *ub_copy,
                  WorkCounter *work) {
    const double tol = env->pv.FeasibilityTol;
    const int take_all = env->pv.KEST_PAR_PREBOUND > 1;
    for (int32_t c = 0; c < pm->num_cols; c++) {
        if (ub_copy[c] - lb_copy[c] < -tol) {
            qc_inline::set_bounds(env, pm, c, lb_copy[c], ub_copy[c]);
            pm->infeas.col = c;
            work_counter_charge(work, 4.0 * double(c + 1));
            return KSM_INFEASIBLE;
        }
        if (ub_copy[c] - lb_copy[c] <= FIXED_RANGE) {
            if (lb_copy[c] > pm->col_lb[c]) {
                qc_inline::mark_col(pm, c);
                if (lb_copy[c] > pm->col_ub[c]) lb_copy[c] = pm->col_ub[c];
                qc_inline::set_bounds(env, pm, c, lb_copy[c], pm->col_ub[c]);
            }
            if (ub_copy[c] < pm->col_ub[c]) {
                qc_inline::mark_col(pm, c);
                if (ub_copy[c] < pm->col_lb[c]) ub_copy[c] = pm->col_lb[c];
                qc_inline::set_bounds(env, pm, c, pm->col_lb[c], ub_copy[c]);
            }
        } else if (take_all) {
            double nlb = pm->col_lb[c], nub = pm->col_ub[c];
            if (lb_copy[c] > nlb + IMPROVE_TOL) nlb = lb_copy[c];
            if (ub_copy[c] < nub - IMPROVE_TOL) nub = ub_copy[c];
            if (nlb != pm->col_lb[c] || nub != pm->col_ub[c]) {
                qc_inline::mark_col(pm, c);
                qc_inline::set_bounds(env, pm, c, nlb, nub);
                if (nub - nlb < -tol) {
                    pm->infeas.col = c;
                    work_counter_charge(work, 4.0 * double(c + 1));
                    return KSM_INFEASIBLE;
                }
            }
        }
    }
    work_counter_charge(work, 4.0 * double(pm->num_cols));
    return 0;
}

// Gives every constraint room for its quadratic terms after its linear
// part again, once some linear part grew into that room.  0 or 10001.
int relayout_linear_parts(Env *env, PresolveModel *pm, WorkCounter *work) {
    PresolveQConstrs &qc = pm->qc;
    int64_t total = 0, terms = 0;
    for (int32_t q = 0; q < qc.count; q++) {
        total += int64_t(qc.lin_end[q] - qc.lin_begin[q]) + (qc.quad_end[q] - qc.quad_begin[q]);
        terms += qc.lin_end[q] - qc.lin_begin[q];
    }
    if (total > INT32_MAX) return ERR_EXCEED_2B_NONZEROS;
    const int64_t size = std::max<int64_t>(total, 1);
    EnvArray<int32_t> cols;
    EnvArray<double> vals;
    KSM_TRY(cols.reserve(env, size));
    KSM_TRY(vals.reserve(env, size));
    int32_t at = 0;
    for (int32_t q = 0; q < qc.count; q++) {
        const int32_t begin = at;
        for (int32_t p = qc.lin_begin[q]; p < qc.lin_end[q]; p++) {
            cols[at] = qc.lin_col[p];
            vals[at++] = qc.lin_val[p];
        }
        qc.lin_begin[q] = begin;
        qc.lin_end[q] = at;
        at += qc.quad_end[q] - qc.quad_begin[q];
    }
    qc.lin_begin[qc.count] = at;
    env_free(env, qc.lin_col);
    env_free(env, qc.lin_val);
    qc.lin_col = cols.release();
    qc.lin_val = vals.release();
    qc.lin_capacity = size;
    work_counter_charge(work, 2.0 * double(terms) + 6.0 * double(qc.count));
    return 0;
}

}  // namespace

int presolve_qc_propagate(Env *env, PresolveModel *pm, double *lb_copy, double *ub_copy,
                          WorkCounter *work) {
    const ModelHooks *hooks = model_hooks();
    if (hooks == nullptr || hooks->node_propagation.propagate_quadratic_row_grouped == nullptr)
        return 0;
    const PresolveQConstrs &qc = pm->qc;
    const int32_t n = pm->num_cols;
    const double inf = qc_inline::infinity(env);

    // Work arrays of the propagator, and room for one derived entry per
    // column.
    const int64_t cols = n > 0 ? n : 1;
    EnvArray<int32_t> var_list, var_pos, inf_count, implied_cols;
    EnvArray<double> sq_coef, coef_lo, coef_hi, min_part, implied_lb, implied_ub;
    KSM_TRY(var_list.reserve(env, cols));
    KSM_TRY(var_pos.reserve(env, cols));
    KSM_TRY(inf_count.reserve(env, cols));
    KSM_TRY(sq_coef.reserve(env, cols));
    KSM_TRY(coef_lo.reserve(env, cols));
    KSM_TRY(coef_hi.reserve(env, cols));
    KSM_TRY(min_part.reserve(env, cols));
    int64_t room = 1;
    for (int32_t q = 0; q < qc.count; q++)
        room = std::max<int64_t>(room, int64_t(qc.lin_end[q] - qc.lin_begin[q]) +
                                           2 * int64_t(qc.quad_end[q] - qc.quad_begin[q]));
    KSM_TRY(implied_cols.reserve(env, room));
    KSM_TRY(implied_lb.reserve(env, room));
    KSM_TRY(implied_ub.reserve(env, room));
    QuadRowWork rw{var_list.data(), var_pos.data(), inf_count.data(), sq_coef.data(),
                   coef_lo.data(),  coef_hi.data(), min_part.data()};
    // The main presolve lets the propagator rewrite the inequalities: the
    // linear coefficients of binary columns (a new linear entry where one
    // has none and the constraint's room allows) and the right-hand side,
    // so that the constraint keeps exactly its points with those columns
    // at 0 or 1 within the bounds.  No postsolve record is needed: the
    // points of the model stay the same.
    EnvArray<double> max_part;
    EnvArray<int32_t> lin_pos;
    if (pm->load.mip_presolve != 0) {
        KSM_TRY(max_part.reserve(env, cols));
        KSM_TRY(lin_pos.reserve(env, cols));
    }

    BoundView view{pm->col_lb, pm->col_ub, false};
    if (lb_copy != nullptr && ub_copy != nullptr) {
        for (int32_t c = 0; c < n; c++) {
            lb_copy[c] = std::max(lb_copy[c], pm->col_lb[c]);
            ub_copy[c] = std::min(ub_copy[c], pm->col_ub[c]);
        }
        work_counter_charge(work, 4.0 * double(n));
        view = BoundView{lb_copy, ub_copy, true};
    }

    const QuadRowDomain dom{view.lb, view.ub, pm->col_type, inf, env->pv.IntFeasTol};
    const bool rewrite = pm->load.mip_presolve != 0 && !view.copies && pm->col_type != nullptr &&
                         hooks->node_propagation.propagate_qconstr_row != nullptr;
    bool grew = false;
    double units = 0.0;
    for (int32_t q = 0; q < qc.count; q++) {
        units += 6.0;
        if (qc_inline::is_empty_qc(pm, q)) continue;
        const bool eq = qc.sense[q] == '=';
        for (double side : {-1.0, 1.0}) {
            if (side < 0.0 && !eq) continue;
            if (!eq && holds_everywhere(pm, q, view, inf)) {
                qc_inline::empty_qc(pm, q);
                break;
            }
            const QuadRowTerms terms{qc.lin_end[q] - qc.lin_begin[q],
                                     qc.lin_col + qc.lin_begin[q],
                                     qc.lin_val + qc.lin_begin[q],
                                     qc.quad_end[q] - qc.quad_begin[q],
                                     qc.quad_col1 + qc.quad_begin[q],
                                     qc.quad_col2 + qc.quad_begin[q],
                                     qc.quad_val + qc.quad_begin[q],
                                     qc.rhs[q]};
            QuadRowImplied out{0, implied_cols.data(), implied_lb.data(), implied_ub.data(), 0};
            if (rewrite && !eq) {
                const int32_t lin_count = terms.n_lin;
                // The segment's room: its linear part and a slot per
                // quadratic term.
                const int32_t segment = qc.lin_begin[q + 1] - qc.lin_begin[q];
                QconstrRow row{lin_count,
                               std::min(segment, lin_count + terms.n_prod),
                               qc.lin_col + qc.lin_begin[q],
                               qc.lin_val + qc.lin_begin[q],
                               terms.n_prod,
                               terms.prod_col1,
                               terms.prod_col2,
                               terms.prod_coefs,
                               qc.rhs[q]};
                const QconstrRowOptions opts{0, 1, max_part.data(), lin_pos.data()};
                QconstrRowResult result{};
                hooks->node_propagation.propagate_qconstr_row(&dom, &row, side, &opts, &rw, &out,
                                                              &result, work);
                qc.lin_end[q] = qc.lin_begin[q] + row.lin_count;
                qc.rhs[q] = row.rhs;
                if (row.lin_count > lin_count) grew = true;
                if (result.tightened > 0) {
                    pm->counts.coef_changes += result.tightened;
                    for (int32_t p = qc.lin_begin[q]; p < qc.lin_end[q]; p++)
                        qc_inline::mark_col(pm, qc.lin_col[p]);
                }
            } else {
                hooks->node_propagation.propagate_quadratic_row_grouped(&dom, &terms, side, &rw,
                                                                        &out, work);
            }
            if (out.infeasible) {
                work_counter_charge(work, units);
                return KSM_INFEASIBLE;
            }
            for (int32_t k = 0; k < out.count; k++) {
                units += 5.0;
                const int rc = apply(env, pm, view, out.cols[k], out.lbs[k], out.ubs[k]);
                if (rc != 0) {
                    work_counter_charge(work, units);
                    return rc;
                }
            }
        }
    }
    work_counter_charge(work, units);
    if (grew) KSM_TRY(relayout_linear_parts(env, pm, work));
    if (view.copies) return settle_copies(env, pm, lb_copy, ub_copy, work);
    return 0;
}
