// One iteration of the dual simplex: the leaving row, its pivot row over
// the nonbasic columns, the ratio test with bound flips, the predicted
// objective change and the cutoff test, the entering column through the
// factor, the check of the two pivot values and the basis change.  Rows
// that offer no acceptable pivot are held in a rejected list and offered
// again later.
#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/work.h"
#include "simplex/basis_products.h"
#include "simplex/dual_ratio.h"
#include "simplex/dual_simplex.h"
#include "simplex/extended_real.h"
#include "simplex/lu_solve.h"
#include "simplex/refactor_control.h"
#include "simplex/rowwise_matrix.h"
#include "simplex/simplex_team.h"

namespace {

int submip_level(const SimplexWork *sw) {
    Env *env = work_env(sw);
    return env != nullptr ? env->context.sub_solve_level : 0;
}

// Markowitz threshold after a pivot on (or a failed retry of) a rejected
// row: at least 0.125, and 0.5 once it was already that high.
void tighten_after_retry(SimplexWork *sw) {
    if (sw->factor.markowitz_tol < 0.125)
        sw->factor.markowitz_tol = 0.125;
    else
        sw->factor.markowitz_tol = std::max(0.5, sw->factor.markowitz_tol);
}

// Pricing state of basis position i after its basic value changed (the
// update path of the pricing step).
template <typename Real>
void reprice_row(SimplexWork *sw, DualPricingT<Real> *dp, const DualRowTest<Real> *t, int32_t i) {
    uint8_t *state = sw->pricing.row_state;
    const Real d = dual_row_infeasibility(t, i);
    if (dp->mode == DUAL_PRICING_FULL) {
        if (state[i] > 4) return;
        if (d == Real(0)) {
            state[i] |= DUAL_ROW_FEASIBLE;
            return;
        }
        dp->merit[i] = dual_row_merit(t, i, d);
        const uint8_t s = state[i];
        if (s == DUAL_ROW_STALE) {
            state[i] = DUAL_ROW_LISTED;
        } else if (s == 0 || s == 2) {
            if (dp->merit[i] >= dp->threshold && dp->list_count < sw->lp.num_rows) {
                state[i] = DUAL_ROW_LISTED;
                dp->list[dp->list_count++] = i;
            } else {
                state[i] = DUAL_ROW_INFEASIBLE;
            }
        }
        return;
    }
    if (state[i] == DUAL_ROW_REJECTED) return;
    if (d == Real(0)) {
        state[i] = DUAL_ROW_FEASIBLE;
    } else {
        state[i] = DUAL_ROW_LISTED;
        dp->list_count--;
    }
}

}  // namespace

template <typename Real>
void dual_reprice_row(SimplexWork *sw, DualPricingT<Real> *dp, const DualRowTest<Real> *t, int32_t i) {
    reprice_row(sw, dp, t, i);
}

// ---------------------------------------------------------------------------
// Rejected rows.

namespace {

// The rejection on the active build's pricing record: only its mode and
// list length are read, so both builds reject alike.
template <typename Real>
void reject_row(SimplexWork *sw, DualPricingT<Real> *dp) {
    const int32_t r = sw->basis.leave_pos;
    if (dp != nullptr && dp->mode != DUAL_PRICING_PARTIAL) {
        int32_t len = std::abs(sw->ratio.rejected_count);
        if (len >= sw->lp.num_rows) {
            dual_release_rejected(sw, len);
            len = std::abs(sw->ratio.rejected_count);
        }
        if (r >= 0 && sw->ratio.rejected_rows != nullptr) {
            sw->ratio.rejected_rows[len] = r;
            sw->ratio.rejected_count = sw->ratio.rejected_count < 0 ? -(len + 1) : len + 1;
            sw->pricing.row_state[r] = DUAL_ROW_REJECTED;
            if (std::fabs(sw->ratio.pivot_elem) > -sw->ratio.rejected_best_val) {
                sw->ratio.rejected_best_val = -std::fabs(sw->ratio.pivot_elem);
                sw->ratio.rejected_best = r;
            }
        }
    } else if (dp != nullptr && sw->pricing.partial_pos >= dp->infeasible_count) {
        // The sorted list is used up: refactorize, and price by threshold
        // from the next refresh on when the list was long against the
        // updates made.
        const int32_t updates = dual_factor_updates(sw);
        if (sw->pricing.partial_pos / 2 >= updates) {
            dp->mode = DUAL_PRICING_SWITCH;
            sw->factor.refactor_request = REFACTOR_NUMERIC;
        } else if (updates > 0) {
            sw->factor.refactor_request = REFACTOR_NUMERIC;
        }
    }
    sw->basis.leave_pos = -1;
    sw->basis.enter_var = -1;
}

}  // namespace

void dual_reject_row(SimplexWork *sw) {
    if (sw->extended)
        reject_row(sw, sw->arrays_x.dual_pricing);
    else
        reject_row(sw, sw->arrays_d.dual_pricing);
}

namespace {

template <typename Real>
void release_rows(SimplexWork *sw, int32_t count) {
    DualPricingT<Real> *dp = simplex_arrays<Real>(sw)->dual_pricing;
    if (sw->ratio.rejected_count < 0) sw->ratio.rejected_count = -sw->ratio.rejected_count;
    const int32_t len = sw->ratio.rejected_count;
    if (dp == nullptr) {
        sw->ratio.rejected_count = 0;
        return;
    }
    DualRowTest<Real> t = dual_row_test_setup(sw, dp);
    t.honour_inf = 1;
    auto examine = [&](int32_t i, bool full_release) {
        const Real d = dual_row_infeasibility(&t, i);
        if (d > Real(0)) {
            sw->pricing.row_state[i] = DUAL_ROW_INFEASIBLE;
            dp->merit[i] = dual_row_merit(&t, i, d);
            if (full_release && dp->mode == DUAL_PRICING_FULL &&
                dp->merit[i] >= dp->threshold && dp->list_count < sw->lp.num_rows) {
                sw->pricing.row_state[i] = DUAL_ROW_LISTED;
                dp->list[dp->list_count++] = i;
            }
        } else {
            sw->pricing.row_state[i] = DUAL_ROW_FEASIBLE;
        }
    };
    // Nothing is rejected: nothing to do.
    if (len == 0) return;
    if (count <= 0) {
        sw->ratio.rejected_count = 0;
        sw->ratio.rejected_best_val = 0;
        sw->ratio.rejected_best = -2;
        for (int32_t i = 0; i < sw->lp.num_rows; i++)
            if (sw->pricing.row_state[i] >= DUAL_ROW_REJECTED) examine(i, true);
        return;
    }
    // A count: the oldest rows are retested without joining the list.
    if (count >= len) {
        for (int32_t k = 0; k < len; k++) {
            const int32_t i = sw->ratio.rejected_rows[k];
            if (sw->pricing.row_state[i] >= DUAL_ROW_REJECTED) examine(i, false);
        }
        sw->ratio.rejected_count = 0;
        sw->ratio.rejected_best_val = 0;
        sw->ratio.rejected_best = -2;
        return;
    }
    for (int32_t k = 0; k < count; k++) {
        const int32_t i = sw->ratio.rejected_rows[k];
        if (sw->pricing.row_state[i] >= DUAL_ROW_REJECTED) examine(i, false);
    }
    for (int32_t k = count; k < len; k++) sw->ratio.rejected_rows[k - count] = sw->ratio.rejected_rows[k];
    sw->ratio.rejected_count = len - count;
    // The best row may have been released: find the best of the rest by
    // position order is not possible (magnitudes are not kept), so the
    // newest row stands in.
    bool kept = false;
    for (int32_t k = 0; k < sw->ratio.rejected_count; k++)
        if (sw->ratio.rejected_rows[k] == sw->ratio.rejected_best) kept = true;
    if (!kept) sw->ratio.rejected_best = sw->ratio.rejected_rows[sw->ratio.rejected_count - 1];
}

}  // namespace

void dual_release_rejected(SimplexWork *sw, int32_t count) {
    if (sw->pricing.row_state == nullptr) {
        sw->ratio.rejected_count = 0;
        return;
    }
    if (sw->extended)
        release_rows<long double>(sw, count);
    else
        release_rows<double>(sw, count);
}

// ---------------------------------------------------------------------------
// Pivot row and bound flips.

namespace {

// The push list of a dual warm start moves on past the entry whose row was
// just taken (push_count becomes -1 after the last one); true when it ran
// out.
bool push_list_advance(SimplexWork *sw) {
    sw->basis.push_count = sw->basis.push_count == 1 ? -1 : sw->basis.push_count - 1;
    return sw->basis.push_count == -1;
}

// Whether the row of a variable the warm start pushes out of the basis takes
// the push variant of the ratio test: with a primal start point, or when
// the variable cannot move further toward the bound its reduced cost asks
// for (at or beyond it, or the bound is infinite).  A variable beyond that
// bound leaves at it by the ordinary test.
template <typename Real>
bool dual_push_ratio_wanted(const SimplexWork *sw) {
    if (sw->basis.push_count <= 0 || sw->basis.leave_pos < 0) return false;
    if (sw->basis.start_point != nullptr) return true;
    const int32_t v = simplex_arrays<Real>(sw)->lu->head[sw->basis.leave_pos];
    const double x = double(simplex_arrays<Real>(sw)->xb[sw->basis.leave_pos]);
    const double t = sw->run.feas_tol, inf = sw->lp.inf_bound;
    if (double(simplex_arrays<Real>(sw)->dj[v]) <= 0)
        return sw->lp.ub[v] >= inf || x <= sw->lp.ub[v] + t;
    return sw->lp.lb[v] <= -inf || x >= sw->lp.lb[v] - t;
}

}  // namespace

template <typename Real>
int dual_pivot_row(SimplexWork *sw, int up, int32_t *structural_count, WorkCounter *wc) {
    const int32_t m = sw->lp.num_rows, n = sw->lp.num_cols;
    BasisFactorT<Real> *f = simplex_arrays<Real>(sw)->lu;
    DualPricingT<Real> *dp = simplex_arrays<Real>(sw)->dual_pricing;
    SparseVectorT<Real> *in = simplex_arrays<Real>(sw)->work_vec_a;
    SparseVectorT<Real> *rho = simplex_arrays<Real>(sw)->btran_row;
    in->count = 1;
    in->idx[0] = sw->basis.leave_pos;
    in->val[0] = Real(1);
    factor_btran_keep_row(f, in, rho, wc);
    in->count = 0;
    RowwiseMatrix *rw = &sw->lp.rowwise;
    rowwise_matrix_clear_load(rw);
    int64_t load = 0;
    if (rho->count < 0) {
        // In-place compaction without a branch per entry: each value goes
        // to the next free slot, which advances only when the value is
        // kept (the slot never passes the entry being read).  A dense row
        // keeps entries in no predictable pattern, so a branch would miss
        // often.
        const double tol = sw->run.zero_tol;
        int32_t *idx = rho->idx;
        Real *val = rho->val;
        int32_t c = 0;
        for (int32_t i = 0; i < m; i++) {
            const Real v = val[i];
            idx[c] = i;
            val[c] = v;
            c += std::fabs(double(v)) > tol ? 1 : 0;
        }
        rho->count = c;
        work_counter_charge(wc, m + 2.0 * c);
    }
    load = rowwise_matrix_load_rows(rw, rho->count, rho->idx);
    if (rho->count == 0) {
        if (dual_factor_updates(sw) > 0)
            sw->factor.refactor_request = REFACTOR_NUMERIC;
        else
            sw->status = KSM_NUMERIC;
        sw->basis.enter_var = -1;
        return 2;
    }
    dp->row_load += double(load);
    dp->par_ready = 0;
    dp->push_ratio = dual_push_ratio_wanted<Real>(sw) ? 1 : 0;
    PivotRowSlicesT<Real> *rows = simplex_arrays<Real>(sw)->pivot_row_slices;
    const int dense = 1.8 * double(load) > double(n) ? 1 : 0;
    // The push variant of the ratio test reads the whole row: it takes the
    // sequential pivot row (the choice does not depend on the threads).
    if (*simplex_pivot_task<Real>(sw) != nullptr && load > 100 && dp->push_ratio == 0 &&
        rowwise_matrix_loaded_slices(rw) >= 2) {
        // The sliced pivot row, with the first pass of the ratio test over
        // each slice, on the worker team when there is one.  The choice does
        // not look at the team, so that the pivots are the same on any
        // number of threads.  The step bounds are the build's values, as in
        // the serial ratio test.
        const int32_t v = simplex_arrays<Real>(sw)->lu->head[sw->basis.leave_pos];
        const Real xr = simplex_arrays<Real>(sw)->xb[sw->basis.leave_pos];
        const Real s0 = up ? sw->lp.ub[v] - xr : xr - sw->lp.lb[v];
        const double t = sw->pricing.dual_infeas_count != 0 ? 1e-5 * sw->lp.inf_bound * sw->run.feas_tol
                                                    : sw->run.feas_tol;
        pivot_row_parallel<Real>(sw, sw->run.zero_tol, dense, up, -2 * s0, t - s0, rho,
                                 structural_count, wc);
        sw->ratio.pivot_row_head = *structural_count;
        return 0;
    }
    pivot_row_compute<Real>(rw, sw, sw->run.zero_tol, dense, up, rho, rows->vec, structural_count,
                            wc);
    rows->segments = 0;
    sw->ratio.pivot_row_head = *structural_count;
    return 0;
}

template <typename Real>
void dual_apply_bound_flips(SimplexWork *sw, int32_t count, int32_t *flips, WorkCounter *wc) {
    if (count <= 0) return;
    const int32_t m = sw->lp.num_rows, n = sw->lp.num_cols;
    Real *dj = simplex_arrays<Real>(sw)->dj;
    SparseVectorT<Real> *row = simplex_arrays<Real>(sw)->pivot_row_slices->vec;
    sw->run.sdisp_iterations += count;
    int64_t length = 0;
    for (int32_t k = 0; k < count; k++) {
        const int32_t p = flips[k];
        const int32_t j = row->idx[p];
        row->val[p] = -row->val[p];
        dj[j] = -dj[j];
        flips[k] = j;
        length += j < n ? sw->lp.col_len[j] : 1;
    }
    SparseVectorT<Real> *va = simplex_arrays<Real>(sw)->work_vec_a;
    SparseVectorT<Real> *vb = simplex_arrays<Real>(sw)->work_vec_b;
    double ops = 0;
    auto delta_of = [&](int32_t j) {
        const int32_t s = sw->basis.status[j];
        const Real g = Real(sw->lp.ub[j]) - Real(sw->lp.lb[j]);
        sw->basis.status[j] = s == NONBASIC_AT_LOWER ? NONBASIC_AT_UPPER : NONBASIC_AT_LOWER;
        return s == NONBASIC_AT_LOWER ? -g : g;
    };
    if (double(m) < 2.0 * double(length)) {
        Real *v = va->val;
        std::fill(v, v + m, Real(0));
        for (int32_t k = 0; k < count; k++) {
            const int32_t j = flips[k];
            rowwise_matrix_flip_col<Real>(&sw->lp.rowwise, v, delta_of(j), sw, j);
        }
        va->count = -1;
        ops += 4.0 * m;
    } else {
        // Sparse accumulation: rows listed in va->idx, values in dense_b.
        Real *x = simplex_arrays<Real>(sw)->dense_b;
        int32_t len = 0;
        for (int32_t k = 0; k < count; k++) {
            const int32_t j = flips[k];
            len = rowwise_matrix_flip_col_sparse<Real>(&sw->lp.rowwise, len, va->idx, x, sw->marks,
                                                       delta_of(j), sw, j);
            ops += 8.0 * (j < n ? sw->lp.col_len[j] : 1);
        }
        int32_t c = 0;
        for (int32_t k = 0; k < len; k++) {
            const int32_t i = va->idx[k];
            sw->marks[i] = 0;
            const Real val = x[i];
            x[i] = 0;
            if (std::fabs(double(val)) > sw->run.zero_tol) {
                va->idx[c] = i;
                va->val[c] = val;
                c++;
            }
        }
        va->count = c;
    }
    vb->count = 0;
    BasisFactorT<Real> *f = simplex_arrays<Real>(sw)->lu;
    factor_ftran(f, va, vb, 0, wc);
    va->count = 0;
    Real *xb = simplex_arrays<Real>(sw)->xb;
    DualPricingT<Real> *dp = simplex_arrays<Real>(sw)->dual_pricing;
    DualRowTest<Real> t = dual_row_test_setup(sw, dp);
    if (sw->pricing.huge_values) t.honour_inf = 1;
    if (vb->count < 0) {
        for (int32_t i = 0; i < m; i++) {
            const Real v = vb->val[i];
            if (!(std::fabs(double(v)) > sw->run.zero_tol)) continue;
            xb[i] += v;
            reprice_row(sw, dp, &t, i);
            ops += 7;
        }
        ops += m;
    } else {
        for (int32_t k = 0; k < vb->count; k++) {
            const int32_t i = vb->idx[k];
            const Real v = vb->val[k];
            if (!(std::fabs(double(v)) > sw->run.zero_tol)) continue;
            xb[i] += v;
            reprice_row(sw, dp, &t, i);
            ops += 7;
        }
    }
    vb->count = 0;
    work_counter_charge(wc, ops);
}

template <typename Real>
void dual_weight_row(SimplexWork *sw, int up) {
    SparseVectorT<Real> *row = simplex_arrays<Real>(sw)->pivot_row_slices->vec;
    SparseVectorT<Real> *out = simplex_arrays<Real>(sw)->btran_row;
    const uint8_t *frame = sw->pricing.ref_framework;
    int32_t c = 0;
    for (int32_t k = 0; k < row->count; k++) {
        const int32_t j = row->idx[k];
        if (frame != nullptr && frame[j] != 0) continue;
        const bool at_upper = sw->basis.status[j] == NONBASIC_AT_UPPER;
        const bool negate = up ? !at_upper : at_upper;
        out->idx[c] = j;
        out->val[c] = negate ? -row->val[k] : row->val[k];
        c++;
    }
    out->count = c;
}

// ---------------------------------------------------------------------------
// The iteration.

template <typename Real>
bool dual_choose_leaving_row(SimplexWork *sw, int32_t *k, WorkCounter *wc) {
    DualPricingT<Real> *dp = simplex_arrays<Real>(sw)->dual_pricing;
    for (;;) {
        sw->basis.leave_pos = -1;
        dual_choose_row<Real>(sw, wc);
        if (sw->basis.leave_pos >= 0) return true;
        if (sw->factor.refactor_request != 0 || sw->status != 1) return false;
        if (sw->ratio.rejected_count == 0) {
            dual_no_leaving_row(sw);
            return false;
        }
        if (*k > 0) {
            dual_release_rejected(sw, *k);
            *k = 0;
            continue;
        }
        if (dual_factor_updates(sw) > 0) {
            tighten_after_retry(sw);
            sw->factor.refactor_request = REFACTOR_NUMERIC;
            return false;
        }
        if (sw->ratio.rejected_best < 0 || sw->ratio.rejected_count < 0) {
            dual_release_rejected(sw, 0);
            continue;
        }
        sw->ratio.rejected_best_val = 0;
        sw->ratio.rejected_count = -sw->ratio.rejected_count;
        sw->basis.leave_pos = sw->ratio.rejected_best;
        sw->pricing.row_state[sw->basis.leave_pos] = DUAL_ROW_LISTED;
        if (dp->mode == DUAL_PRICING_FULL) {
            dp->list[0] = sw->basis.leave_pos;
            dp->list_count = 1;
        }
        return true;
    }
}

template <typename Real>
int dual_iteration(SimplexWork *sw, int32_t *k, WorkCounter *wc) {
    const int32_t n = sw->lp.num_cols;
    Env *env = work_env(sw);
    BasisFactorT<Real> *f = simplex_arrays<Real>(sw)->lu;
    DualPricingT<Real> *dp = simplex_arrays<Real>(sw)->dual_pricing;
    Real *dj = simplex_arrays<Real>(sw)->dj;
    Real *xb = simplex_arrays<Real>(sw)->xb;

    // Leaving row.
    if (!dual_choose_leaving_row<Real>(sw, k, wc)) return 0;
    const int32_t r = sw->basis.leave_pos;

    // Direction.
    const int32_t v = f->head[r];
    const Real xr = xb[r];
    int up = double(xr) > sw->lp.ub[v] ? 1 : 0;
    if (sw->basis.push_count > 0) up = double(dj[v]) <= 0 ? 1 : 0;

    // Pivot row.
    int32_t structural = 0;
    if (dual_pivot_row<Real>(sw, up, &structural, wc) != 0) {
        sw->basis.leave_pos = -1;
        sw->basis.enter_var = -1;
        return 0;
    }
    dp->btran_nnz = simplex_arrays<Real>(sw)->btran_row->count;

    // Ratio test.
    DualRatioResult res{};
    KSM_TRY(dual_ratio_test<Real>(sw, v, xr, up, &res, wc));
    if (res.outcome == DUAL_RATIO_NUMERIC) {
        sw->status = SIMPLEX_STATUS_NUMERIC_END;
        return 0;
    }
    if (res.outcome == DUAL_RATIO_END) {
        sw->basis.leave_pos = -1;
        sw->basis.enter_var = -1;
        return 0;
    }
    if (res.outcome == DUAL_RATIO_REJECT) {
        if (sw->ratio.rejected_count < 0 && ++sw->ratio.retry_refusals > 1) {
            // A retried rejected row refused for the second time since the
            // last pivot: rejecting it once more would release the rows and
            // go round the same choices without end.  The primal simplex
            // takes the run over, as for a retried row of tiny pivots.
            sw->status = SIMPLEX_STATUS_SWITCH_METHOD;
            sw->basis.leave_pos = -1;
            sw->basis.enter_var = -1;
            return 0;
        }
        dual_reject_row(sw);
        // A pushed variable whose row is refused stays basic: the push goes
        // on with the next one (the rows of the push list are not priced).
        if (sw->basis.push_count > 0 && push_list_advance(sw))
            sw->factor.refactor_request = REFACTOR_CHEAPER;
        return 0;
    }
    SparseVectorT<Real> *row = simplex_arrays<Real>(sw)->pivot_row_slices->vec;
    const int32_t q = sw->basis.enter_var;

    // Objective change.
    double s = res.slope, D = 0;
    double ops = 0;
    for (int32_t i = 0; i < res.flip_count; i++) {
        const int32_t p = res.flips[i];
        const int32_t j = row->idx[p];
        ops += 2;
        if (j == q) continue;
        const double g = sw->lp.ub[j] - sw->lp.lb[j];
        s -= double(row->val[p]) * g;
        D += g * double(dj[j]);
        ops += 5;
    }
    if (q >= 0 && sw->ratio.pivot_elem != 0) D += s * double(dj[q]) / sw->ratio.pivot_elem;
    D /= sw->lp.obj_scale;
    work_counter_charge(wc, ops);

    // Objective tracking.
    if (std::fabs(sw->ratio.pivot_elem) < 1e-6 || res.slope < -1e8) {
        sw->run.objective_tracked = 0;
    } else {
        double tol = 100 * sw->run.opt_tol;
        if (sw->run.objective_tracked != 0 && submip_level(sw) <= 1 && env != nullptr) {
            if (env->pv.NumericFocus == 1)
                tol = sw->run.opt_tol;
            else if (env->pv.NumericFocus > 1)
                tol = 0.1 * sw->run.opt_tol;
        }
        sw->run.objective_drift += sw->lp.obj_scale * D * sw->run.objective_eps;
        if (sw->run.objective_drift > tol) sw->run.objective_tracked = 0;
    }

    // Cutoff.
    if (res.outcome != DUAL_RATIO_NO_PIVOT) {
        dual_check_cutoff(sw, sw->run.objective + D);
        if (sw->status == KSM_CUTOFF) {
            sw->run.objective += D;
            sw->basis.leave_pos = -1;
            sw->basis.enter_var = -1;
            return 0;
        }
    }

    // A variable of the warm start's push list has had its turn.  When its
    // own reduced cost reaches zero before a nonbasic one blocks the step,
    // the duals move by that much along the pivot row and it stays basic.
    if (sw->basis.push_count > 0) {
        const bool ran_out = push_list_advance(sw);
        if (q == v) {
            dual_apply_bound_flips<Real>(sw, res.flip_count, res.flips, wc);
            const Real step = dj[v] < 0 ? -dj[v] : dj[v];
            for (int32_t k = 0; k < row->count; k++) dj[row->idx[k]] -= row->val[k] * step;
            dj[v] = 0;
            work_counter_charge(wc, 2.0 * row->count);
            sw->basis.leave_pos = -1;
            sw->basis.enter_var = -1;
            sw->stats.iterations += 1;
            sw->run.sdisp_iterations += 1;
            if (ran_out) sw->factor.refactor_request = REFACTOR_CHEAPER;
            return 0;
        }
        // Nor does it leave toward a side without a bound, where its reduced
        // cost would stay of the wrong sign: it stays basic, and its reduced
        // cost goes to zero with the next recomputation.
        const double inf = sw->lp.inf_bound;
        if (q >= 0 && (up ? sw->lp.ub[v] >= inf : sw->lp.lb[v] <= -inf)) {
            sw->basis.leave_pos = -1;
            sw->basis.enter_var = -1;
            if (ran_out) sw->factor.refactor_request = REFACTOR_CHEAPER;
            return 0;
        }
    }

    if (q < 0) {
        // No pivot.  A row found infeasible is the run's proof: its basic
        // variable cannot reach its bounds.
        if (sw->status == KSM_INFEASIBLE) sw->infeasible_row = r;
        if (dual_factor_updates(sw) == 0) {
            sw->run.objective += D;
            dual_apply_bound_flips<Real>(sw, res.flip_count, res.flips, wc);
        }
        sw->basis.leave_pos = -1;
    } else {
        // Pivot.
        if (v < n) {
            row->idx[row->count] = v;
            row->val[row->count] = up ? Real(-1) : Real(1);
            row->count++;
        }
        if (sw->pricing.pricing_rule == 2 || sw->pricing.pricing_rule == 3) dual_weight_row<Real>(sw, up);
        simplex_ftran_entering(sw, wc);
        if (submip_level(sw) <= 1) {
            dual_pivot_numerics(sw, up);
            if (sw->status == SIMPLEX_STATUS_NUMERIC_END) return 0;
            if (sw->basis.enter_var < 0) {
                sw->basis.leave_pos = -1;
                return 0;
            }
        }
        if (std::fabs(sw->factor.pivot_from_col) < 1e-13) sw->factor.pivot_from_col = sw->ratio.pivot_elem < 0 ? -1e-13 : 1e-13;
        sw->stats.iterations += 1;
        sw->run.sdisp_iterations += 1;
        if (double(dj[q]) > 0)
            sw->ratio.degenerate_run = 0;
        else
            sw->ratio.degenerate_run++;
        if (double(dj[q]) <= sw->run.opt_tol) sw->ratio.degen_count += 1;
        sw->run.objective += D;
        // Flips other than the entering variable.
        int32_t kept = 0;
        for (int32_t i = 0; i < res.flip_count; i++)
            if (row->idx[res.flips[i]] != q) res.flips[kept++] = res.flips[i];
        dual_apply_bound_flips<Real>(sw, kept, res.flips, wc);

        // Basis change.
        sw->basis.leave_var = v;
        f->head[r] = q;
        dual_basic_bounds_enter(sw, dp, r, q);
        if (sw->basis.push_count == 0) dj[v] = std::max(dj[v], Real(-sw->run.opt_tol));
        const bool fixed = sw->lp.ub[v] - sw->lp.lb[v] <= sw->run.fix_tol;
        sw->basis.status[v] =
            fixed ? NONBASIC_WIDE_LOWER : (up ? NONBASIC_AT_UPPER : NONBASIC_AT_LOWER);
        if (v < n && !fixed) rowwise_matrix_add_col(&sw->lp.rowwise, sw, v, up ? -1.0 : 1.0);
        const int32_t qs = sw->basis.status[q];
        sw->basis.enter_value =
            qs == NONBASIC_AT_UPPER ? sw->lp.ub[q] : (qs == NONBASIC_AT_LOWER ? sw->lp.lb[q] : 0.0);
        if (qs == NONBASIC_FREE) sw->basis.free_nonbasic--;
        sw->basis.status[q] = r;
        if (q < n) rowwise_matrix_remove_col(&sw->lp.rowwise, sw, q);
        sw->basis.start_basis_intact = 0;
    }

    // A retried rejected row.
    if (sw->ratio.rejected_count < 0) {
        tighten_after_retry(sw);
    }

    // Objective bound.
    if (sw->run.objective_tracked != 0 && sw->run.shift_state <= 1 && sw->basis.parked_count == 0 &&
        sw->run.objective > sw->run.obj_bound)
        sw->run.obj_bound = sw->run.objective;
    return 0;
}

void dual_poll_limits(Env *env, SimplexWork *sw, WorkCounter *wc, int32_t pass) {
    if (pass % 4 != 0) return;
    int lim = check_limits(env, wc);
    if (lim == 0) simplex_check_limits(sw, wc, &lim);
    if (lim != 0) sw->status = lim;
}

void dual_loop_end_rejected(SimplexWork *sw) {
    if (sw->ratio.rejected_count < 0) {
        dual_release_rejected(sw, 0);
    } else {
        sw->ratio.rejected_best = -1;
        sw->ratio.rejected_best_val = 0;
    }
}

template <typename Real>
int dual_pivot_loop_t(Env *env, SimplexWork *sw, WorkCounter *wc) {
    int32_t k = sw->ratio.rejected_count;
    int r = 0;
    sw->ratio.retry_refusals = 0;
    for (int32_t pass = 1;; pass++) {
        r = dual_iteration<Real>(sw, &k, wc);
        if (r != 0 || sw->status == SIMPLEX_STATUS_NUMERIC_END) break;
        dual_poll_limits(env, sw, wc, pass);
        if (sw->basis.leave_pos != -1 || sw->factor.refactor_request != 0 || sw->status != 1 ||
            sw->run.clean_pass != 0)
            break;
    }
    dual_loop_end_rejected(sw);
    return r;
}

int dual_pivot_loop(Env *env, SimplexWork *sw, WorkCounter *wc) {
    return dual_pivot_loop_t<double>(env, sw, wc);
}

#define DUAL_ITERATION_INSTANTIATE(Real)                                                        \
    template int dual_pivot_row<Real>(SimplexWork *, int, int32_t *, WorkCounter *);            \
    template void dual_apply_bound_flips<Real>(SimplexWork *, int32_t, int32_t *, WorkCounter *); \
    template void dual_weight_row<Real>(SimplexWork *, int);                                    \
    template bool dual_choose_leaving_row<Real>(SimplexWork *, int32_t *, WorkCounter *);       \
    template int dual_iteration<Real>(SimplexWork *, int32_t *, WorkCounter *);                 \
    template int dual_pivot_loop_t<Real>(Env *, SimplexWork *, WorkCounter *);                  \
    template void dual_reprice_row<Real>(SimplexWork *, DualPricingT<Real> *,                   \
                                         const DualRowTest<Real> *, int32_t);

DUAL_ITERATION_INSTANTIATE(double)
DUAL_ITERATION_INSTANTIATE(long double)
