// Reduced costs of the dual simplex: the update along the pivot row
// between refactorizations, the recomputation from scratch after one, the
// handling of the dual infeasibilities found then (artificial bounds,
// bound flips, cost shifts, a random shift after a numerical restart),
// the cost perturbation against stalling with its objective scaling, the
// dual residual check and the exit to sifting.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "model/model.h"
#include "runtime/env.h"
#include "runtime/numeric.h"
#include "runtime/work.h"
#include "simplex/dual_simplex.h"
#include "simplex/extended_real.h"
#include "simplex/lu_solve.h"
#include "simplex/pwl_dual.h"
#include "simplex/refactor_control.h"
#include "simplex/rowwise_matrix.h"

namespace {

// One step of the model's random stream.
int32_t costs_random_int(SimplexWork *sw) {
    // The stream's state lives in the model's seed and is written back, so each draw advances it
    // for the next caller. Without a model the state starts at 0 on every call, so the same number
    // comes back each time.
    Model *model = sw->model;
    uint64_t state = model != nullptr ? static_cast<uint64_t>(model->run.seed) : 0;
    const int32_t r = random_int(&state);
    if (model != nullptr) model->run.seed = static_cast<int64_t>(state);
    return r;
}

// The factor is 2^-31, so an int32_t draw stays below 1; a draw of 1073741824 gives 0.5.
double costs_random_double(SimplexWork *sw) {
    return costs_random_int(sw) * (1.0 / 2147483648.0);
}

// Logical variables (j >= num_cols) have no cost of their own, so theirs is just the shift, if
// requested. The cost_shift array therefore covers columns and rows, while lp.obj covers columns
// only.
template <typename Real>
Real cost_of(const SimplexWork *sw, const DualPricingT<Real> *dp, int32_t j, bool shifted) {
    Real c = (j < sw->lp.num_cols && sw->lp.obj != nullptr) ? Real(sw->lp.obj[j]) : Real(0);
    if (shifted) c += dp->cost_shift[j];
    return c;
}

// The dual residual max |c_B - B^T y| over the basic variables.
template <typename Real>
double dual_residual(SimplexWork *sw, const DualPricingT<Real> *dp, const Real *y, bool shifted,
                     WorkCounter *wc) {
    // Needs y dense and indexed by row. The column of the logical n + i is a unit vector, so its
    // product with y is simply y[i]; structural columns are multiplied out from the column-wise
    // matrix.
    const int32_t m = sw->lp.num_rows, n = sw->lp.num_cols;
    const int32_t *head = simplex_arrays<Real>(sw)->lu->head;
    double r = 0;
    double ops = 0;
    for (int32_t p = 0; p < m; p++) {
        const int32_t j = head[p];
        Real s;
        if (j >= n) {
            s = y[j - n];
        } else {
            s = 0;
            const int64_t st = sw->lp.col_start[j];
            for (int32_t k = 0; k < sw->lp.col_len[j]; k++)
                s += Real(sw->lp.values[st + k]) * y[sw->lp.row_ind[st + k]];
            ops += 2.0 * sw->lp.col_len[j];
        }
        const double d = std::fabs(double(cost_of(sw, dp, j, shifted) - s));
        // The push list keeps basic variables with a reduced cost on purpose.
        if (d > r) r = d;
    }
    work_counter_charge(wc, ops + m);
    return r;
}

// Objective scaling before a perturbation: multiplies costs, reduced
// costs, shifts and the objective scale by L.
template <typename Real>
void apply_multiplier(SimplexWork *sw, DualPricingT<Real> *dp, double L) {
    // Everything linear in the costs is scaled together, so reduced costs, shifts and offset stay
    // consistent without a recomputation. The factors passed in are 64 and 128, powers of two, so
    // dual_undo_multiplier can divide them out again without rounding, barring overflow or
    // underflow.
    const int32_t n = sw->lp.num_cols, total = n + sw->lp.num_rows;
    Real *dj = simplex_arrays<Real>(sw)->dj;
    for (int32_t j = 0; j < n; j++) sw->lp.obj[j] *= L;
    for (int32_t j = 0; j < total; j++) {
        dj[j] *= Real(L);
        dp->cost_shift[j] *= Real(L);
    }
    sw->lp.obj_scale *= L;
    sw->run.shift_offset *= L;
    ModelData *data = sw->model != nullptr ? sw->model->data : nullptr;
    if (data != nullptr) data->scaling.obj_scale *= L;
    // The factor is assigned, not accumulated, so a second call before dual_undo_multiplier would
    // lose the first one. The caller therefore scales only while obj_multiplier is at most 1.
    sw->run.obj_multiplier = L;
}

// The perturbation proper (the objective scaling already done).
template <typename Real>
void perturb_costs(SimplexWork *sw, DualPricingT<Real> *dp, WorkCounter *wc) {
    // Shifts are added only to nonbasic variables at a bound, and in the direction that raises the
    // stored reduced cost, so dual feasibility is kept and ties at zero are broken. State 3 marks
    // a perturbed problem. The mark of -1e100 keeps the next objective stall test from firing
    // against a value of the unperturbed problem.
    const int32_t n = sw->lp.num_cols, m = sw->lp.num_rows;
    Real *dj = simplex_arrays<Real>(sw)->dj;
    sw->run.shift_state = 3;
    sw->run.objective_tracked = 0;
    sw->ratio.objective_mark = -1e100;
    Model *model = sw->model;
    int previous = 0;
    const int64_t saved_seed = model != nullptr ? model->run.seed : 0;
    // Seeding from the iteration count makes the perturbation reproducible. The model's own seed
    // is put back after the loop, so the number of draws made here does not disturb other users of
    // the stream.
    if (model != nullptr) model_set_seed(model, int(sw->stats.iterations), &previous);
    for (int32_t j = 0; j < n + m; j++) {
        const int32_t s = sw->basis.status[j];
        // A status of 0 or more is the variable's position in the basis. Basic variables are
        // skipped before the draw, so they consume no random number.
        if (s >= 0) continue;
        const int32_t r = costs_random_int(sw);
        double w;
        if (j < n) {
            w = double(sw->lp.col_len[j]);
            // Once numeric_trouble exceeds 2 the weight is the plain column length. Before that, a
            // column whose type is not 'C' gets 0.7 + 0.3 * 1.5 = 1.15 times its length, and a
            // continuous one keeps it.
            if (sw->factor.numeric_trouble <= 2) {
                const double tau =
                    (sw->lp.col_type != nullptr && sw->lp.col_type[j] != 'C') ? 1.5 : 1.0;
                w *= 0.7 + 0.3 * tau;
            }
        } else {
            w = 1.0;
            if (sw->factor.numeric_trouble <= 2) {
                const int32_t i = j - n;
                bool marked = i >= sw->lp.orig_rows;
                if (sw->lp.row_marks != nullptr && i >= sw->lp.row_marks_first &&
                    i < sw->lp.row_marks_end && sw->lp.row_marks[i - sw->lp.row_marks_first] != 0)
                    marked = true;
                w *= 0.7 + 0.3 * (marked ? 0.9375 : 1.0);
            }
        }
        // For a nonnegative draw the random factor runs from 0.002 to 0.5. A continuous column
        // with 3 entries has log2(4) = 2; with r % 250 = 99 the factor is 0.2, and with
        // perturb_scaled = 1e-3 delta becomes 4e-4.
        const double delta = std::log2(1.0 + w) * double(r % 250 + 1) * 0.002 * sw->run.perturb_scaled;
        int32_t st = s;
        // A variable at an infinite upper bound whose reduced cost is at most the tolerance can
        // rest at its lower bound instead: after the sign change it is no lower than -opt_tol.
        // With a larger reduced cost it stays where it is and gets no shift, since ub in the
        // offset would be infinite.
        if (st == NONBASIC_AT_UPPER && sw->lp.ub[j] >= sw->lp.inf_bound &&
            dj[j] <= Real(sw->run.opt_tol)) {
            dual_flip_status<Real>(sw, j);
            st = NONBASIC_AT_LOWER;
        }
        // The offset cancels what the shift adds to the objective at the current bound. With delta
        // = 0.001 and lb = 2 the shifted cost adds 0.002, so 0.002 is subtracted. At an upper
        // bound the cost falls by delta, but the stored reduced cost, which has the opposite sign
        // there, still rises.
        if (st == NONBASIC_AT_LOWER) {
            dp->cost_shift[j] += Real(delta);
            dj[j] += Real(delta);
            sw->run.shift_offset -= delta * sw->lp.lb[j];
        } else if (st == NONBASIC_AT_UPPER && sw->lp.ub[j] < sw->lp.inf_bound) {
            dp->cost_shift[j] -= Real(delta);
            dj[j] += Real(delta);
            sw->run.shift_offset += delta * sw->lp.ub[j];
        }
    }
    if (model != nullptr) model->run.seed = saved_seed;
    work_counter_charge(wc, 6.0 * (n + m));
    // A perturbation requested for a given iteration is thereby used up; later ones come from the
    // stall tests in dual_refresh_reduced_costs.
    sw->run.perturb_iter = -1;
    sw->run.perturb_countdown--;
    if (sw->run.perturb_countdown <= 0) sw->run.primdual_switch = std::max(sw->run.primdual_switch, 1);
    Env *env = work_env(sw);
    const double pv = env != nullptr ? env->pv.PerturbValue : 0.0002;
    const double cap = pv == 0.0002 ? 0.01 : 1000.0 * pv;
    // Each round is up to three times stronger than the last. With PerturbValue 0.0002, a start at
    // 0.001 gives 0.003, 0.009 and then the cap 0.01, the level at which a further stall makes
    // dual_refresh_reduced_costs give up on perturbing.
    sw->run.perturb_scaled = std::min(3.0 * sw->run.perturb_scaled, cap);
}

}  // namespace

// Reduced costs are stored with their sign reversed at an upper bound, so that nonnegative means
// dual feasible at either bound. A flip must therefore change three things together: status, sign
// of dj and sign of the column in the row-wise copy. Any status other than NONBASIC_AT_LOWER
// becomes NONBASIC_AT_LOWER, so callers first set a free variable to lower when they want it at
// upper. Values of the basic variables are not updated here.
template <typename Real>
void dual_flip_status(SimplexWork *sw, int32_t j) {
    Real *dj = simplex_arrays<Real>(sw)->dj;
    const int32_t s = sw->basis.status[j];
    sw->basis.status[j] = s == NONBASIC_AT_LOWER ? NONBASIC_AT_UPPER : NONBASIC_AT_LOWER;
    dj[j] = -dj[j];
    if (j < sw->lp.num_cols) rowwise_matrix_negate_col(&sw->lp.rowwise, sw, j);
}

// Does nothing unless a multiplier above 1 is active, and resets it to 1 at the end, so repeated
// calls are harmless. The null tests let it run when the reduced costs or the shift array do not
// exist.
template <typename Real>
void dual_undo_multiplier(SimplexWork *sw) {
    if (!(sw->run.obj_multiplier > 1.0)) return;
    const double w = 1.0 / sw->run.obj_multiplier;
    const int32_t n = sw->lp.num_cols, total = n + sw->lp.num_rows;
    Real *dj = simplex_arrays<Real>(sw)->dj;
    DualPricingT<Real> *dp = simplex_arrays<Real>(sw)->dual_pricing;
    for (int32_t j = 0; j < n; j++) sw->lp.obj[j] *= w;
    for (int32_t j = 0; dj != nullptr && j < total; j++) dj[j] *= Real(w);
    for (int32_t j = 0; dp != nullptr && dp->cost_shift != nullptr && j < total; j++)
        dp->cost_shift[j] *= Real(w);
    sw->lp.obj_scale *= w;
    sw->run.shift_offset *= w;
    ModelData *data = sw->model != nullptr ? sw->model->data : nullptr;
    if (data != nullptr) data->scaling.obj_scale *= w;
    sw->run.obj_multiplier = 1.0;
}

// Goes back to the original costs. The reduced costs are rescaled but still contain the old
// shifts, so they must be recomputed afterwards, as dual_refresh_reduced_costs does right away.
template <typename Real>
void dual_remove_shifts(SimplexWork *sw) {
    DualPricingT<Real> *dp = simplex_arrays<Real>(sw)->dual_pricing;
    sw->run.perturb_countdown--;
    if (sw->run.perturb_countdown <= 0) sw->run.primdual_switch = 1;
    sw->run.shift_state = 0;
    sw->run.perturb_scaled *= 0.1;
    // The next perturbation is ten times weaker but not below 1e-7: 5e-7 would become 5e-8 and is
    // raised to 1e-7. A strength of exactly zero stays zero, which keeps the stall tests from
    // starting a perturbation.
    if (sw->run.perturb_scaled != 0) sw->run.perturb_scaled = std::max(sw->run.perturb_scaled, 1e-7);
    sw->run.objective_tracked = 0;
    sw->run.shift_offset = 0;
    if (dp != nullptr && dp->cost_shift != nullptr)
        std::fill(dp->cost_shift, dp->cost_shift + sw->lp.num_cols + sw->lp.num_rows, Real(0));
    dual_undo_multiplier<Real>(sw);
}

// Solves B^T y = c_B with the current factor, then forms c - A^T y for the nonbasic variables,
// with the sign reversed at upper bounds. On return y is left dense in work_vec_b, where the
// residual check reads it; both work vectors must be cleared by the caller.
template <typename Real>
void dual_compute_reduced_costs(SimplexWork *sw, WorkCounter *wc) {
    const int32_t m = sw->lp.num_rows, n = sw->lp.num_cols;
    DualPricingT<Real> *dp = simplex_arrays<Real>(sw)->dual_pricing;
    BasisFactorT<Real> *f = simplex_arrays<Real>(sw)->lu;
    Real *dj = simplex_arrays<Real>(sw)->dj;
    const bool shifted = sw->run.shift_state != 0;
    SparseVectorT<Real> *in = simplex_arrays<Real>(sw)->work_vec_a;
    SparseVectorT<Real> *out = simplex_arrays<Real>(sw)->work_vec_b;

    // Basic costs by position; the push list keeps its reduced costs.
    Real *cb = in->val;
    for (int32_t p = 0; p < m; p++) cb[p] = cost_of(sw, dp, f->head[p], shifted);
    // A listed variable is basic but keeps a nonzero reduced cost d. Solving with c - d in its
    // position gives the y for which its reduced cost comes out as d instead of 0.
    if (sw->basis.push_count > 0 && sw->basis.push_list != nullptr) {
        for (int32_t k = 0; k < sw->basis.push_count; k++) {
            const int32_t v = sw->basis.push_list[k];
            const int32_t p = sw->basis.status[v];
            if (p >= 0) cb[p] -= dj[v];
        }
    }
    // cb is in->val itself, so the dense vector is packed in place. This works because c never
    // passes p: {0, 5, 0, 3} becomes values {5, 3} with indices {1, 3}, and no entry is
    // overwritten before it is read.
    int32_t c = 0;
    for (int32_t p = 0; p < m; p++) {
        if (cb[p] == Real(0)) continue;
        in->idx[c] = p;
        in->val[c] = cb[p];
        c++;
    }
    in->count = c;
    out->count = 0;
    factor_btran(f, in, out, wc);
    // A nonnegative count means the solve returned a packed result. The code below looks y up by
    // row number, so it has to be expanded first.
    if (out->count >= 0) lu_make_dense(m, out, in, nullptr);
    const Real *y = out->val;

    // Keep the push list's reduced costs while the others are recomputed.
    Real *keep = simplex_arrays<Real>(sw)->dense_b;
    const int32_t npush = (sw->basis.push_count > 0 && sw->basis.push_list != nullptr) ? sw->basis.push_count : 0;
    // Saved because the loops below set the reduced cost of every basic variable to zero. The copy
    // is indexed by list position, not by variable, and its entries are zeroed again once they are
    // restored.
    for (int32_t k = 0; k < npush; k++) keep[k] = dj[sw->basis.push_list[k]];

    for (int32_t j = 0; j < n; j++) {
        const int32_t s = sw->basis.status[j];
        if (s >= 0) {
            dj[j] = 0;
            continue;
        }
        const Real cj = cost_of(sw, dp, j, shifted);
        dj[j] = s == NONBASIC_AT_UPPER ? -cj : cj;
    }
    for (int32_t i = 0; i < m; i++) dj[n + i] = shifted ? dp->cost_shift[n + i] : Real(0);
    // The row-wise copy already holds columns at their upper bound negated, by dual_flip_status,
    // so its products carry the sign of the starting values set above. The column-wise matrix is
    // never negated, so the fallback applies the sign itself.
    if (rowwise_matrix_valid(&sw->lp.rowwise)) {
        rowwise_matrix_subtract_rows<Real>(&sw->lp.rowwise, dj, y, sw->run.zero_tol);
    } else {
        // Without the row-wise copy: column by column.
        for (int32_t j = 0; j < n; j++) {
            const int32_t s = sw->basis.status[j];
            if (s >= 0 || s <= NONBASIC_WIDE_LOWER) continue;
            Real t = 0;
            const int64_t st = sw->lp.col_start[j];
            for (int32_t k = 0; k < sw->lp.col_len[j]; k++)
                t += Real(sw->lp.values[st + k]) * y[sw->lp.row_ind[st + k]];
            dj[j] -= s == NONBASIC_AT_UPPER ? -t : t;
        }
        for (int32_t i = 0; i < m; i++) dj[n + i] -= y[i];
    }
    // The loops over rows treated basic and nonbasic logicals alike, so the basic ones are reset
    // here.
    for (int32_t i = 0; i < m; i++)
        if (sw->basis.status[n + i] >= 0) dj[n + i] = 0;
    // (A listed variable that left the basis, in a repair of the factor,
    // keeps the reduced cost just computed.)
    for (int32_t k = 0; k < npush; k++) {
        const int32_t v = sw->basis.push_list[k];
        if (sw->basis.status[v] >= 0) dj[v] = keep[k];
        keep[k] = 0;
    }
    if (sw->pricing.dual_infeas_count != 0)
        for (int32_t i = 0; i < m; i++)
            if (sw->basis.status[n + i] == NONBASIC_AT_UPPER) dj[n + i] = -dj[n + i];
    work_counter_charge(wc, 3.0 * (n + m) + 2.0 * double(sw->lp.nnz));
}

// Keeps the reduced costs current after an iteration or a refactorization. While the factor has
// updates, the last pivot row is enough and the function returns early; otherwise everything is
// recomputed and the dual infeasibilities, perturbation and sifting are dealt with. The return
// value is 0 on every path; requests such as a change of method are passed on in sw->status.
template <typename Real>
int dual_refresh_reduced_costs(SimplexWork *sw, WorkCounter *wc) {
    const int32_t m = sw->lp.num_rows, n = sw->lp.num_cols, total = n + m;
    Env *env = work_env(sw);
    DualPricingT<Real> *dp = simplex_arrays<Real>(sw)->dual_pricing;
    Real *dj = simplex_arrays<Real>(sw)->dj;
    // Copied once: if the residual check below loosens opt_tol, the remaining tests of this call
    // still use the old tolerance.
    const double t = sw->run.opt_tol;
    const bool perturb_now =
        sw->run.shift_state == 0 && sw->stats.iterations + sw->stats.prior_iterations == sw->run.perturb_iter;

    // 1-2. Incremental update along the last pivot row.
    if (dual_factor_updates(sw) > 0 && sw->run.clean_pass != 1 && !perturb_now) {
        const int32_t q = sw->basis.enter_var;
        // Without an entering variable or a usable pivot element the reduced costs stay as they
        // are, which also avoids a division by zero.
        if (q < 0 || sw->ratio.pivot_elem == 0) return 0;
        // The step that brings the entering variable's reduced cost to zero. With dj[q] = 2 and
        // pivot 4, theta is -0.5, and a variable with row entry 3 goes from 5 to 3.5. The leaving
        // variable's status must already be its new bound, since its sign is reversed afterwards
        // if that is the upper one. dj[q] is then set to exactly 0 so no rounding error remains.
        const Real theta = -dj[q] / Real(sw->ratio.pivot_elem);
        if (theta != Real(0)) {
            SparseVectorT<Real> *row = simplex_arrays<Real>(sw)->pivot_row_slices->vec;
            const int32_t cnt = row->count;
            for (int32_t k = 0; k < cnt; k++) dj[row->idx[k]] += theta * row->val[k];
            work_counter_charge(wc, 3.0 * cnt);
            const int32_t v = sw->basis.leave_var;
            if (v >= 0 && sw->basis.status[v] == NONBASIC_AT_UPPER) dj[v] = -dj[v];
        }
        dj[q] = 0;
        // Tried only after a real dual step (above 1e-4 for a tolerance of 1e-6), with a tracked
        // objective and at most small shifts, in double precision and with nothing parked.
        if (sw->run.rc_fixing > 1 && std::fabs(double(theta)) > 100 * t && sw->extended == 0 &&
            sw->run.objective_tracked != 0 && sw->run.shift_state <= 1 && sw->basis.parked_count == 0) {
            SparseVectorT<Real> *row = simplex_arrays<Real>(sw)->pivot_row_slices->vec;
            dual_reduced_cost_fixing(sw, row->count, row->idx, wc);
        }
        return 0;
    }

    // Shifts before the refresh.
    if (sw->run.clean_pass != 0 ||
        (sw->factor.refactor_request == REFACTOR_OPTIMAL && sw->run.primdual_switch == 0 &&
         sw->run.shift_state != 0)) {
        dual_remove_shifts<Real>(sw);
    }

    // Full recomputation.
    dual_compute_reduced_costs<Real>(sw, wc);

    // Dual residual.
    const int lpstats = env != nullptr ? env->pv.KEST_PAR_LPSTATS : 0;
    const int req = sw->factor.refactor_request;
    const bool by_run =
        sw->factor.factor_count % 5 == 4 || req == REFACTOR_OPTIMAL || req == REFACTOR_NUMERIC;
    // Skipped with a push list, whose deliberately nonzero reduced costs would count as residual.
    // It is due when factor_count is 4, 9, 14 and so on, and at the optimal and numeric requests.
    // A residual measured just for the statistics setting is recorded but has no consequences.
    if (sw->basis.push_count == 0 && (by_run || lpstats == 2 || lpstats == -3)) {
        // y is still in the second work vector (dense).
        const Real *y = simplex_arrays<Real>(sw)->work_vec_b->val;
        const double r = dual_residual(sw, dp, y, sw->run.shift_state != 0, wc);
        lp_stats_record(&sw->stats.dual_residual, r);
        if (by_run && r > t) {
            sw->stats.dual_inaccuracy_count++;
            // From the sixth inaccurate residual on, the tolerance is loosened tenfold, for
            // instance from 1e-6 to 1e-5, and the count starts again. Once it has reached 0.001, a
            // restore is requested instead, if not yet in extended precision and Quad is -1.
            if (sw->stats.dual_inaccuracy_count >= 6) {
                if (sw->run.opt_tol < 0.001) {
                    sw->stats.dual_inaccuracy_count = 0;
                    sw->run.opt_tol *= 10.0;
                } else if (sw->extended == 0 && env != nullptr && env->pv.Quad == -1) {
                    sw->status = SIMPLEX_STATUS_RESTORE;
                }
            }
        }
    }
    simplex_arrays<Real>(sw)->work_vec_b->count = 0;
    simplex_arrays<Real>(sw)->work_vec_a->count = 0;

    // Dual infeasibilities.
    const double inf = sw->lp.inf_bound;
    int32_t count = 0, shifts = 0;
    const int32_t infeas_before = sw->pricing.dual_infeas_count;
    if (sw->pwl_work != nullptr && !(req == REFACTOR_FIRST && sw->run.restart_perturb != 0)) {
        // Piecewise-linear costs: columns move bound by bound and piece by
        // piece to where their reduced costs have the right sign.  Free
        // columns are put on a bound as in the flips below.
        for (int32_t j = 0; j < total; j++) {
            if (sw->basis.status[j] != NONBASIC_FREE || !(std::fabs(dj[j]) > Real(t))) continue;
            // Set to lower first because dual_flip_status turns only that status into upper. A
            // negative reduced cost then ends up positive at the upper bound.
            sw->basis.status[j] = NONBASIC_AT_LOWER;
            if (dj[j] < Real(-t)) dual_flip_status<Real>(sw, j);
            sw->run.primdual_switch = std::max(sw->run.primdual_switch, 1);
        }
        const int flag = sw->pricing.dual_infeas_count != 0 && (sw->run.clean_pass != 0 || req == REFACTOR_OPTIMAL);
        pwl_dual_restore_feasibility<Real>(sw, flag ? 1 : 0, &count);
        // Columns on infinite bounds: the primal simplex takes over, once;
        // a run handed back by it (the count of hand-overs has grown) goes
        // on with artificial bounds instead of handing the model back and
        // forth until the hand-overs run out.
        if (count > 0 && sw->run.primdual_switch == 1) sw->status = SIMPLEX_STATUS_SWITCH_METHOD;
    } else if (sw->pricing.dual_infeas_count != 0 && (sw->run.clean_pass != 0 || req == REFACTOR_OPTIMAL)) {
        for (int32_t j = 0; j < total; j++) {
            const int32_t s = sw->basis.status[j];
            // An infinite upper bound is tolerable only while artificial bounds are in use. A
            // variable that needs it to stay dual feasible is counted; one that does not goes back
            // to its lower bound.
            if (s == NONBASIC_AT_UPPER && sw->lp.ub[j] >= inf) {
                if (dj[j] > Real(t))
                    count++;
                else
                    dual_flip_status<Real>(sw, j);
            } else if (s == NONBASIC_AT_UPPER && dj[j] < Real(-t)) {
                dual_flip_status<Real>(sw, j);
            } else if (s == NONBASIC_AT_LOWER && dj[j] < Real(-t)) {
                dual_flip_status<Real>(sw, j);
                if (sw->lp.ub[j] >= inf) count++;
            }
        }
        if (count > 0) {
            if (sw->run.primdual_switch != 0)
                sw->status = SIMPLEX_STATUS_SWITCH_METHOD;
            else
                sw->pricing.dual_infeas_count = count;
        }
    } else if (req == REFACTOR_FIRST && sw->run.restart_perturb != 0) {
        sw->run.restart_perturb = 0;
        for (int32_t j = 0; j < total; j++) {
            const int32_t s = sw->basis.status[j];
            if (s < NONBASIC_AT_UPPER || s >= 0 || !(dj[j] < Real(-t))) continue;
            const double a = std::fabs(double(dj[j]));
            double v;
            // For a tiny infeasibility the shift is 1 to 2 times its size, so the reduced cost
            // ends at or just above zero. With t = 1e-6, a = 2e-10 is below the limit 5e-10; a
            // draw of 0.5 gives v = 3e-10 and a new reduced cost of 1e-10. State 1 still permits
            // reduced cost fixing.
            if (a < 5e-4 * t || (a < 0.05 * t && (sw->lp.ub[j] - sw->lp.lb[j]) * a < 0.1 * t)) {
                v = (1.0 + costs_random_double(sw)) * a;
                sw->run.shift_state = std::max(sw->run.shift_state, 1);
            } else {
                v = a * 0.001 * double(costs_random_int(sw) % 500 + 111);
                sw->run.shift_state = std::max(sw->run.shift_state, 2);
            }
            dj[j] += Real(v);
            if (s == NONBASIC_AT_LOWER) {
                dp->cost_shift[j] += Real(v);
                sw->run.shift_offset -= v * sw->lp.lb[j];
            } else {
                dp->cost_shift[j] -= Real(v);
                sw->run.shift_offset += v * sw->lp.ub[j];
            }
            shifts++;
        }
    } else if (req == REFACTOR_FIRST || sw->run.clean_pass != 0 ||
               (req == REFACTOR_OPTIMAL && sw->run.primdual_switch == 0)) {
        // Here the bounds are changed rather than the costs, so dual feasibility is regained
        // without altering the problem's objective.
        for (int32_t j = 0; j < total; j++) {
            const int32_t s = sw->basis.status[j];
            if (s == NONBASIC_FREE) {
                if (dj[j] < Real(-t)) {
                    sw->basis.status[j] = NONBASIC_AT_LOWER;  // flipped below to -2
                    dual_flip_status<Real>(sw, j);
                    count++;
                    sw->run.primdual_switch = std::max(sw->run.primdual_switch, 1);
                } else if (dj[j] > Real(t)) {
                    sw->basis.status[j] = NONBASIC_AT_LOWER;
                    count++;
                    sw->run.primdual_switch = std::max(sw->run.primdual_switch, 1);
                }
            } else if (s == NONBASIC_AT_UPPER && dj[j] < Real(-t)) {
                dual_flip_status<Real>(sw, j);
            } else if (s == NONBASIC_AT_LOWER && dj[j] < Real(-t)) {
                dual_flip_status<Real>(sw, j);
                if (sw->lp.ub[j] >= inf) count++;
            }
        }
    } else {
        // In an ordinary refresh the cost is moved so that the reduced cost becomes exactly zero,
        // and the variable keeps its bound. A value of -3e-5 at lower raises the cost by 3e-5; the
        // same stored value at upper lowers it, because of the reversed sign.
        for (int32_t j = 0; j < total; j++) {
            const int32_t s = sw->basis.status[j];
            const Real d = dj[j];
            if (s == NONBASIC_FREE && std::fabs(d) > Real(t)) {
                dp->cost_shift[j] -= dj[j];
                sw->run.primdual_switch = std::max(sw->run.primdual_switch, 1);
            } else if (s == NONBASIC_AT_UPPER && d < Real(-t)) {
                dp->cost_shift[j] += dj[j];
            } else if (s == NONBASIC_AT_LOWER && d < Real(-t)) {
                dp->cost_shift[j] -= dj[j];
            } else {
                if (s == NONBASIC_AT_UPPER && sw->lp.ub[j] >= inf) count++;
                continue;
            }
            dj[j] = 0;
            sw->run.shift_state = std::max(sw->run.shift_state, 2);
            shifts++;
            if (s == NONBASIC_AT_UPPER && sw->lp.ub[j] >= inf) count++;
        }
    }
    // Every variable resting at an infinite upper bound is at an
    // artificial bound, however it got there (the cold start places
    // columns with a negative cost at their upper bound).
    // (The piecewise-linear restoration counts them itself.)
    if (sw->pwl_work == nullptr) {
        count = 0;
        for (int32_t j = 0; j < total; j++)
            if (sw->basis.status[j] == NONBASIC_AT_UPPER && sw->lp.ub[j] >= inf) count++;
    }
    work_counter_charge(wc, 4.0 * total);

    // Perturbation.
    const int32_t P = sw->run.primdual_switch < 3 ? (sw->run.shift_state >= 3 ? 5 : 2)
                                              : (sw->run.shift_state >= 3 ? 10000 : 5);
    // The modulus P spaces out the stall tests: with P = 2 they run at odd factor counts, with P =
    // 5 at 1, 6, 11. An already perturbed problem is tested less often, and with primdual_switch
    // at 3 or more practically only once.
    if (sw->status == 1 &&
        (perturb_now || (sw->run.clean_pass == 0 && sw->basis.push_count == 0 && sw->factor.factor_count % P == 1))) {
        bool go = perturb_now;
        if (!go && sw->run.perturb_scaled > 0 && count >= infeas_before) {
            // Both tests look at the stretch since the last mark. With 100 iterations in it, more
            // than 90 must have been degenerate, or more than 97 if the smallest cost is below
            // 1e-6. Alternatively a tracked objective must have failed to rise noticeably above
            // its mark.
            const double degen = sw->ratio.degen_count - sw->ratio.degen_mark;
            const double frac = sw->lp.obj_min_abs < 1e-6 ? 0.97 : 0.9;
            const bool stalled_degen = degen > (sw->stats.iterations - sw->ratio.degen_mark_iter) * frac &&
                                       sw->stats.iterations > sw->ratio.degen_mark_iter;
            const bool stalled_obj =
                sw->run.objective_tracked != 0 &&
                sw->run.objective < sw->ratio.objective_mark +
                                    (std::min(1e10, std::fabs(sw->run.objective)) + 1.0) * sw->run.zero_tol;
            go = stalled_degen || stalled_obj;
            if (!go && sw->run.objective_tracked != 0) sw->ratio.objective_mark = sw->run.objective;
        }
        if (go) {
            bool perturb = true;
            // The problem is already perturbed and the strength has reached 0.01, so another round
            // is not expected to help and the method is changed instead.
            if (sw->run.shift_state == 3 && sw->run.perturb_scaled >= 0.01) {
                sw->status = SIMPLEX_STATUS_SWITCH_METHOD;
                perturb = false;
            }
            if (perturb) {
                // Piecewise-linear costs come from the piece table at every
                // piece move, which the multiplier does not scale: no
                // multiplier for them.
                if (sw->run.shift_state <= 1 && sw->lp.obj_scale >= 1 && sw->run.obj_multiplier <= 1.0 &&
                    sw->pwl_work == nullptr) {
                    // The largest dual infeasibility, in the build's precision.
                    Real K = 0;
                    for (int32_t j = 0; j < total; j++) {
                        const int32_t s = sw->basis.status[j];
                        if (s == NONBASIC_AT_LOWER || s == NONBASIC_AT_UPPER)
                            K = std::max(K, -dj[j]);
                        else if (s == NONBASIC_FREE)
                            K = std::max(K, std::fabs(dj[j]));
                    }
                    // Scaling must not push infeasibilities within the tolerance beyond it. With t
                    // = 1e-6, K = 5e-9 grows to 6.4e-7 and is fine, so 128 is used. K = 1e-7 would
                    // grow to 1.28e-5, so the costs stay unscaled. If K already reaches t there is
                    // nothing to protect, and 64 is used.
                    double L = 0;
                    if (Real(t) > 128 * K)
                        L = 128;
                    else if (K >= Real(t))
                        L = 64;
                    if (L > 1) apply_multiplier(sw, dp, L);
                }
                perturb_costs(sw, dp, wc);
            }
        }
        // Moved after every test, whether or not it led to a perturbation, so the next one judges
        // only new iterations.
        sw->ratio.degen_mark = sw->ratio.degen_count;
        sw->ratio.degen_mark_iter = sw->stats.iterations;
    }

    // Bookkeeping.
    if (shifts > 0) {
        sw->ratio.degenerate_run = 0;
        // Many shifts after a refactorization point to inaccurate reduced costs, so later
        // factorizations get a stricter pivot tolerance. Doubling stops at 0.125 or above: 0.1
        // becomes 0.2 and then stays.
        if (shifts > 10 && sw->stats.iterations != 0 && req != REFACTOR_OPTIMAL && sw->run.clean_pass == 0 &&
            sw->factor.markowitz_tol < 0.125)
            sw->factor.markowitz_tol *= 2;
    }
    if (sw->pricing.dual_infeas_count != 0 && count == 0) {
        sw->run.shift_offset = 0;
        if (req == REFACTOR_OPTIMAL && sw->run.primdual_switch <= 1)
            sw->factor.refactor_request = REFACTOR_CHECK;
    }
    // When the method is being switched, the earlier count is left in place.
    if (sw->status != SIMPLEX_STATUS_SWITCH_METHOD) sw->pricing.dual_infeas_count = count;
    if (sw->ratio.nondegen_flip == 0 &&
        (sw->run.shift_state > 2 || 3 * sw->stats.iterations > m || sw->factor.numeric_trouble != 0))
        sw->ratio.nondegen_flip = -1;

    // Sifting exit.
    if (sw->run.sifting_choice > 0 && count == 0 && sw->basis.push_count == 0 &&
        !(sw->factor.refactor_request >= REFACTOR_OPTIMAL &&
          sw->factor.refactor_request <= REFACTOR_CHECK) &&
        sw->status == 1) {
        bool test = true;
        if (sw->run.sifting_choice == 2) {
            // Choice 2 waits for a perturbed problem before leaving for sifting, but only during
            // the first 0.2 * n iterations. After that -2 rules sifting out for good here, because
            // the exit needs a positive choice.
            if (sw->stats.iterations > 0.2 * n) {
                sw->run.sifting_choice = -2;
                test = false;
            } else {
                test = sw->run.shift_state >= 3;
            }
        }
        if (test) {
            const int sifting = env != nullptr ? env->pv.Sifting : -1;
            if (sifting != -1) {
                sw->status = SIMPLEX_STATUS_SIFTING;
            } else {
                // K counts the columns with a reduced cost below 1e-4, including basic ones, whose
                // status is also above NONBASIC_AT_UPPER. Sifting pays off when few columns
                // matter, so with n = 9000 more than 2000 such columns turn it off.
                int32_t K = 0, dense_cols = 0;
                for (int32_t j = 0; j < n; j++) {
                    if (sw->basis.status[j] >= NONBASIC_AT_UPPER && dj[j] < Real(1e-4)) K++;
                    if (sw->lp.obj != nullptr && sw->lp.obj[j] != 0) {
                        if (sw->lp.col_len[j] == m)
                            dense_cols++;
                        else
                            dense_cols = -n - 1;
                    }
                }
                if (4.5 * K > n)
                    sw->run.sifting_choice = 0;
                else if (sw->stats.iterations + sw->stats.prior_iterations > 0.5 * m && n > 0 &&
                         dense_cols == 1)
                    sw->run.sifting_choice = 0;
                else
                    sw->status = SIMPLEX_STATUS_SIFTING;
            }
        }
    }
    return 0;
}

// The template bodies are in this source file, so other sources can link only to the instances
// listed here. A new public template needs its own line in the macro.
#define DUAL_COSTS_INSTANTIATE(Real)                                        \
    template int dual_refresh_reduced_costs<Real>(SimplexWork *, WorkCounter *); \
    template void dual_compute_reduced_costs<Real>(SimplexWork *, WorkCounter *); \
    template void dual_remove_shifts<Real>(SimplexWork *);                      \
    template void dual_undo_multiplier<Real>(SimplexWork *);                    \
    template void dual_flip_status<Real>(SimplexWork *, int32_t);

// The long double instances serve the runs in extended precision.
DUAL_COSTS_INSTANTIATE(double)
DUAL_COSTS_INSTANTIATE(long double)
