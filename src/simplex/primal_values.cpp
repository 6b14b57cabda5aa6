// Basic values of the primal simplex with their bound classes: the full
// recomputation x_B = B^-1 (b - N x_N) after a factorization with its
// growth and accuracy checks (tightening the Markowitz tolerance, or
// discarding a crushed start basis), the update after each pivot or bound
// flip, and the bound shifts that fight degeneracy and infeasible starts.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "model/model.h"
#include "model/simplex_codes.h"
#include "runtime/env.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/work.h"
#include "simplex/basis_products.h"
#include "simplex/extended_real.h"
#include "simplex/primal_simplex.h"
#include "simplex/pwl_primal_breakpoints.h"

namespace {

// The result is null when the work has no model, so values_full tests it before reading Quad and
// falls back to -1.
Env *values_env(const SimplexWork *work) {
    return work->model != nullptr ? work->model->env : nullptr;
}

// 'A' lies above the upper bound and 'B' below the lower one; the other classes, 'F' included,
// count as feasible.
inline bool is_violation(uint8_t c) { return c == 'A' || c == 'B'; }

// Classifies position pos holding variable v (relative value x).
template <typename Real>
inline uint8_t classify_pos(const SimplexWork *work, int32_t v, Real x, Real range) {
    // Without a finite lower bound xb holds the value itself, not a distance from the bound, so
    // the range tests below would compare unlike things. This test must therefore come first.
    if (work->lp.lb[v] <= -work->lp.inf_bound) return 'F';
    return primal_classify(x, range, work->run.feas_tol, work->lp.inf_bound);
}

// Subtracts v times the column of variable j from the dense row vector b.
template <typename Real>
void subtract_column(const SimplexWork *work, int32_t j, Real v, Real *b) {
    if (v == 0) return;
    const int32_t n = work->lp.num_cols;
    // Slacks have no stored column: index n + i stands for the unit column of row i. With n = 10,
    // j = 12 touches b[2] alone.
    if (j >= n) {
        b[j - n] -= v;
        return;
    }
    // The end comes from col_len, not from the start of the next column, so gaps between columns
    // are allowed.
    const int64_t s = work->lp.col_start[j];
    const int64_t e = s + work->lp.col_len[j];
    for (int64_t k = s; k < e; k++) b[work->lp.row_ind[k]] -= work->lp.values[k] * v;
}

// Puts the workspace back on the slack basis after a start basis blew up.
template <typename Real>
void discard_crushed_basis(SimplexWork *work, int weighted, WorkCounter *counter) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    PrimalPricingArrays<Real> *pa = primal_pricing_arrays<Real>(pp);
    BasisFactorT<Real> *f = simplex_arrays<Real>(work)->lu;
    const int32_t m = work->lp.num_rows;
    const int32_t n = work->lp.num_cols;
    // Statuses, head, ranges and row classes must all describe the same slack basis afterwards:
    // row i holds variable n + i, and the columns go to the bound that primal_slack_basis_status
    // picks.
    work->basis.parked_count = 0;
    f->fresh = 1;
    for (int32_t j = 0; j < n; j++) work->basis.status[j] = primal_slack_basis_status(work, j);
    for (int32_t i = 0; i < m; i++) {
        work->basis.status[n + i] = i;
        f->head[i] = n + i;
        pa->ranges[i] = primal_position_range(work, n + i);
        work->pricing.row_state[i] = 'N';
    }
    work->basis.superbasic_count = 0;
    // Counting an iteration here changes what values_full does next time: the tighter warm-start
    // growth limit no longer applies, and another non-finite result ends in status 12 instead of
    // discarding the basis again.
    work->stats.iterations += 1;
    // values_full returns right after this call, before its closing lines clear refactor_request,
    // so the request for a new factorization survives.
    work->factor.refactor_request = REFACTOR_FIRST;
    // A zero here also switches off the 1e30 infeasibility test in values_full, which is meant for
    // a crash basis.
    work->pricing.weight_init = 0;
    work->basis.leave_pos = -1;
    // 0.5 is also the largest tolerance the checks in values_full can ask for, so they will not
    // raise it further after this.
    work->factor.markowitz_tol = std::max(0.5, work->factor.markowitz_tol);
    work->basis.start_basis_intact = 0;
    // Duals and reduced costs were formed for the discarded basis.
    pp->duals_state = 0;
    pp->dj_state = 0;
    log_printf(values_env(work), "Warning: Primal crushed basis discarded.\n");
    // The columns, all nonbasic now, form the new reference framework with weight 1; the basic
    // slacks stay outside it with 0.
    if (weighted) {
        for (int32_t j = 0; j < n + m; j++) {
            pa->weights[j] = j < n ? 1 : 0;
            pp->ref_frame[j] = j < n ? 1 : 0;
        }
    }
    work_counter_charge(counter, 6.0 * m + 3.0 * n);
}

// Recomputes every basic value from the bounds, the superbasic values and the recorded shifts,
// then classifies the positions and rebuilds the infeasibility count and sum. Growth is the one
// failure returned as a code; other numerical trouble shows in work->status or in a new
// refactor_request with return value 0. Uses work_vec_a, work_vec_b and dense_b as scratch.
template <typename Real>
int values_full(SimplexWork *work, int weighted, WorkCounter *counter) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    PrimalPricingArrays<Real> *pa = primal_pricing_arrays<Real>(pp);
    BasisFactorT<Real> *f = simplex_arrays<Real>(work)->lu;
    SparseVectorT<Real> *a = simplex_arrays<Real>(work)->work_vec_a;
    SparseVectorT<Real> *b = simplex_arrays<Real>(work)->work_vec_b;
    Env *env = values_env(work);
    const int32_t m = work->lp.num_rows;
    const int32_t n = work->lp.num_cols;
    const double inf = work->lp.inf_bound;
    const int32_t *head = f->head;

    // Growth limit.
    double G;
    // Before the first iteration of a warm basis the limit is far tighter. With no dual
    // infeasibilities G is 1e16 here, against 1e99 in the other case.
    if (work->stats.prior_iterations + work->stats.iterations == 0 &&
        (work->basis.warm_basis == 1 || work->basis.warm_basis == 2))
        G = work->pricing.dual_infeas_count * inf + 1e16;
    else
        G = (work->pricing.dual_infeas_count + 1) * 1e99;

    // Right-hand side b' = rhs (+ shifts) - N x_N.
    Real *rhs = b->val;
    for (int32_t i = 0; i < m; i++) {
        rhs[i] = static_cast<Real>(work->lp.rhs[i]);
        // shift_vec holds the sum of shift times column over the shifted variables, as
        // primal_record_shift builds it. Adding it makes the solve reproduce the shifted values;
        // without it a refactorization would silently undo the perturbation.
        if (work->run.shift_state != 0) rhs[i] += pa->shift_vec[i];
    }
    double ops = 3.0 * m;
    for (int32_t j = 0; j < n + m; j++) {
        const int32_t st = work->basis.status[j];
        // Free nonbasic variables stand at zero unless they are listed as superbasic, and the
        // listed ones are subtracted in the next loop.
        if (st >= 0 || st == NONBASIC_FREE || st == NONBASIC_WIDE_FREE) continue;
        const Real v = primal_var_value<Real>(work, j);
        subtract_column(work, j, v, rhs);
        ops += 2.0 + (j < n ? 2.0 * work->lp.col_len[j] : 0.0);
    }
    for (int32_t k = 0; k < work->basis.superbasic_count; k++) {
        const int32_t j = work->basis.superbasic_idx[k];
        // An entry can outlive its status, for instance once its variable has become basic.
        // Subtracting it then would count the variable twice, so the current status decides.
        if (work->basis.status[j] == NONBASIC_FREE)
            subtract_column(work, j, static_cast<Real>(work->basis.superbasic_val[k]), rhs);
    }
    // C measures the size of the right-hand side. Its floor of 1e-9 keeps the later division r / C
    // defined when the right-hand side is all zero.
    double C = 1e-9;
    for (int32_t i = 0; i < m; i++) C = std::max(C, static_cast<double>(std::fabs(rhs[i])));
    // The residual is formed on every fifth factorization, at counts 4, 9, 14 and so on, because
    // it costs an extra product with the basis.
    const bool check = work->factor.factor_count % 5 == 4;
    Real *kept_rhs = simplex_arrays<Real>(work)->dense_b;
    if (check)
        for (int32_t i = 0; i < m; i++) kept_rhs[i] = -rhs[i];
    // A negative count marks the vector as dense: all m entries are meant and idx is not used.
    b->count = -1;

    // Solve.
    factor_ftran(f, b, a, 0, counter);
    Real *xb = simplex_arrays<Real>(work)->xb;
    // The solve may answer in either form. The sparse form names just its nonzeros, so xb has to
    // be cleared before they are scattered.
    if (a->count < 0) {
        for (int32_t i = 0; i < m; i++) xb[i] = a->val[i];
    } else {
        for (int32_t i = 0; i < m; i++) xb[i] = 0;
        for (int32_t k = 0; k < a->count; k++) xb[a->idx[k]] = a->val[k];
    }
    double X = 0.0;
    bool finite = true;
    for (int32_t i = 0; i < m; i++) {
        // The flag is needed beside X because std::max(X, NaN) keeps X: a NaN among the values
        // would leave no trace in the maximum.
        if (!std::isfinite(xb[i])) finite = false;
        X = std::max(X, static_cast<double>(std::fabs(xb[i])));
    }
    if (!finite) X = HUGE_VAL;

    // Residual check: B x_B - b' formed in the build's arithmetic on the
    // negated right-hand side kept in dense_b, which is zero again after.
    double rho = 0.0;
    // The product below is skipped for a non-finite result, so the copy has to be cleared here.
    if (check && !finite)
        for (int32_t i = 0; i < m; i++) kept_rhs[i] = 0;
    if (check && finite) {
        basis_multiply<Real>(work, xb, kept_rhs);
        double r = 0.0;
        for (int32_t i = 0; i < m; i++) {
            r = std::max(r, static_cast<double>(std::fabs(kept_rhs[i])));
            kept_rhs[i] = 0;
        }
        // The strike compares the absolute residual with the feasibility tolerance, while rho is
        // relative to C and steers the Markowitz tolerance. Strikes add up over several
        // recomputations.
        if (r > work->run.feas_tol) work->pricing.residual_strikes += 1;
        rho = r / C;
        ops += 2.0 * m;
    }

    // Growth.
    if (finite && (X > G * G || X > G * C)) {
        work_counter_charge(counter, ops);
        return SIMPLEX_CODE_OVERFLOW;
    }
    // From here on xb[p] is the distance above the lower bound, so feasible means 0 to ranges[p].
    // The step must follow the residual check, which multiplies the basis by the true values.
    // Variables without a lower bound keep their value.
    for (int32_t p = 0; p < m; p++) {
        const double lb = work->lp.lb[head[p]];
        if (lb > -inf) xb[p] -= lb;
    }
    // Basic columns with pieces go onto the pieces that hold their values.
    if (work->pwl_work != nullptr) pwl_primal_fit_basic<Real>(work, xb, pa->ranges);

    // Tolerance escalation.
    if (work->pricing.residual_strikes > 5) {
        // The sixth strike acts. Once the tolerance has reached 0.001 it is not loosened again;
        // instead the run asks for a restore, provided work->extended is 0 and Quad is left at -1.
        if (work->run.feas_tol >= 0.001) {
            const int quad = env != nullptr ? env->pv.Quad : -1;
            if (work->extended == 0 && quad == -1) work->status = SIMPLEX_STATUS_RESTORE;
        } else {
            // Loosening goes tenfold per six strikes, for example from 1e-6 to 1e-5. It happens
            // before the classification so that the classes below already use the new tolerance.
            work->run.feas_tol *= 10.0;
            work->pricing.residual_strikes = 0;
        }
    }

    // Classes.
    int32_t k = 0;
    double S = 0.0;
    for (int32_t p = 0; p < m; p++) {
        const int32_t v = head[p];
        const uint8_t c = classify_pos(work, v, xb[p], pa->ranges[p]);
        work->pricing.row_state[p] = c;
        if (c == 'B') {
            k++;
            S += static_cast<double>(-xb[p]);
        } else if (c == 'A') {
            k++;
            S += static_cast<double>(xb[p] - pa->ranges[p]);
        }
    }
    ops += 3.0 * m;
    if (weighted) work_counter_charge(counter, ops);

    // Checks.
    if (work->stats.iterations > 0 && !finite) {
        work->status = 12;
        return 0;
    }
    // weight_init is 1 after a triangular crash that replaced the slack basis. Such a basis is
    // given up when its infeasibility sum passes 1e30; a non-finite result before the first
    // iteration gives up any basis.
    if ((work->pricing.weight_init == 1 && S > 1e30) || !finite) {
        discard_crushed_basis<Real>(work, weighted, counter);
        return 0;
    }
    work->pricing.weight_init = 0;
    // A basis that was feasible at the previous recompute of this run and
    // is not now shows numerical trouble; the first recompute of a run has
    // no previous count (an infeasible start is no trouble).
    double Z = 1e-4;
    // The larger the infeasibility that appeared from nowhere, the stricter the pivoting: S = 0.05
    // gives Z = 0.125, S = 2 gives 0.5.
    if (pp->classified != 0 && pp->infeas_count == 0 && S > 1e-4) {
        if (S > 1.0)
            Z = 0.5;
        else if (S > 0.1)
            Z = 0.25;
        else if (S > 0.01)
            Z = 0.125;
        else if (S > 0.001)
            Z = 0.0625;
        else
            Z = 0.03125;
    }
    // The jump of 50 clears the threshold of 9 above which primal_warm_start may cap the LU update
    // limit, so one such event is enough to matter there.
    if (X > 1e20 * C || rho > 1.0) work->factor.numeric_trouble += 50;
    // Y is the tolerance suggested by growth or residual, tested from the worst case down and not
    // allowed below Z. With Z = 1e-4, X = 3e8 * C and a tiny rho, the third test hits and Y
    // becomes 0.125. The first branch needs no maximum because Z is at most 0.5.
    double Y = Z;
    if (X > 1e10 * C || rho > 1e-8)
        Y = 0.5;
    else if (X > 1e9 * C || rho > 4e-9)
        Y = std::max(Z, 0.25);
    else if (X > 1e8 * C || rho > 1e-9)
        Y = std::max(Z, 0.125);
    else if (X > 1e7 * C || rho > 4e-10)
        Y = std::max(Z, 0.0625);
    else if (rho > 1e-10 || X > 1e6 * C)
        Y = std::max(Z, 0.03125);
    // The tolerance moves in one direction here: a good recomputation does not relax what an
    // earlier one tightened.
    if (Y > work->factor.markowitz_tol) {
        work->factor.markowitz_tol = Y;
        log_printf(env, "Warning: Markowitz tolerance tightened to %g\n", Y);
    }

    // Perturbation schedule.
    const bool due = work->run.shift_state == 0 &&
                     pp->perturb_iter == work->stats.prior_iterations + work->stats.iterations;
    // More than nine tenths of the iterations since the last mark must have been degenerate: out
    // of 100 at least 91. The test since > 0 rules out an empty window.
    const double since = work->stats.iterations - pp->degen_mark_iter;
    const bool degenerate = pp->degen_count - pp->degen_mark > 0.9 * since && since > 0;
    const int req = work->factor.refactor_request;
    // The scheduled perturbation. perturb_degenerate_basics resets perturb_iter to -1, so it does
    // not come due a second time.
    if (due) {
        perturb_degenerate_basics<Real>(work);
        pp->degen_mark = pp->degen_count;
        pp->degen_mark_iter = work->stats.iterations;
    } else if (pp->restart_perturb == 1) {
        pp->restart_perturb = 0;
        if (k > 0 || work->stats.iterations != 0 || work->factor.repair_mode == 0 ||
            work->pricing.dual_infeas_sum > work->run.opt_tol)
            shift_infeasible_basics<Real>(work);
        k = 0;
        S = 0.0;
    } else if (work->factor.factor_count % (work->run.shift_state + 2) == 1 && work->basis.superbasic_count == 0) {
        if (!weighted) {
            if (pp->perturb_value > 0.0 && !(req >= REFACTOR_PARTIAL && req <= REFACTOR_CHECK)) {
                if (degenerate) perturb_degenerate_basics<Real>(work);
                // The mark moves even when nothing was perturbed, so the next test judges a fresh
                // window instead of the whole run.
                pp->degen_mark = pp->degen_count;
                pp->degen_mark_iter = work->stats.iterations;
            }
        } else if (work->run.primdual_switch < 3 || work->run.shift_state <= 1) {
            if (degenerate && pp->perturb_value > 0.0) perturb_degenerate_basics<Real>(work);
            pp->degen_mark = pp->degen_count;
            pp->degen_mark_iter = work->stats.iterations;
        }
    }

    // Phase bookkeeping: the phase costs follow the fresh classes.
    pp->duals_state = 0;
    pp->dj_state = 0;
    pp->infeas_count = k;
    pp->classified = 1;
    pp->infeas_sum = S;
    // Cleared last, after the branches above have used the request. The early returns leave it
    // standing.
    work->factor.refactor_request = 0;
    return 0;
}

// Phase-1 part of the cost of a position of class c: +w above the upper
// bound, -w below the lower bound.
inline double violation_cost(uint8_t c, double w) {
    return c == 'A' ? w : (c == 'B' ? -w : 0.0);
}

// Update after the last pivot or bound flip.  When the duals of the basis
// before the step are at hand (carry: duals_state 2 after a pivot, 1 after
// a bound flip, partial rule without piecewise-linear work), they are
// brought to the new basis by one BTRAN of the change of the basic costs
// (the phase-1 change list: the pivot position with its new
// cost minus y^T a_q, every position whose violation class changed with
// the change of its phase-1 cost); otherwise they are marked stale when a
// basic cost changed.  Leaves work_vec_a and work_vec_b as scratch.
template <typename Real>
void values_update(SimplexWork *work, int weighted, WorkCounter *counter) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    PrimalPricingArrays<Real> *pa = primal_pricing_arrays<Real>(pp);
    SparseVectorT<Real> *col = simplex_arrays<Real>(work)->ftran_col;
    Real *xb = simplex_arrays<Real>(work)->xb;
    const int32_t m = work->lp.num_rows;
    const int32_t n = work->lp.num_cols;
    const int32_t q = work->basis.enter_var;
    const int32_t r = work->basis.leave_pos;
    const double inf = work->lp.inf_bound;
    const double w = pp->phase1_weight;
    // The objective is part of the basic costs in phase 2, and in phase 1 too when
    // composite_phase1 is set. The same test is made after the step, and a difference between the
    // two rules out carrying the duals.
    const bool costs_before = pp->infeas_count == 0 || pp->composite_phase1 != 0;
    const bool carry = !weighted && work->pwl_work == nullptr && m > 0 &&
                       pp->duals_state == (r >= 0 ? 2 : 1);
    SparseVectorT<Real> *list = simplex_arrays<Real>(work)->work_vec_a;
    int32_t listed = 0;
    int32_t net = 0;
    bool changed = false;
    Real theta;
    // A negative leave_pos means a bound flip: the basis stays, and the step length was stored in
    // theta beforehand.
    if (r < 0) {
        theta = pp->theta;
    } else {
        const int32_t p = work->basis.leave_var;
        // The exchange must already be recorded: the status of the leaving variable names the
        // bound it went to, and d is its distance from that bound. xb is relative to the lower
        // bound, so d is xb[r] there. At the upper bound with xb[r] = 5 and range 4, d is 1.
        const int32_t st = work->basis.status[p];
        Real d = xb[r];
        if (!(st == NONBASIC_AT_LOWER || st == NONBASIC_WIDE_LOWER || st == NONBASIC_WIDE_FREE ||
              st == NONBASIC_FREE)) {
            // xb of a variable without lower bound holds its value.
            const double up = work->lp.ub[p];
            const double rp = up >= inf ? inf : (work->lp.lb[p] <= -inf ? up : up - work->lp.lb[p]);
            d = xb[r] - rp;
        }
        // The sign of theta matches the loop over ftran_col below. In xq the two sign changes
        // cancel: with pivot 2 and d = 1, theta is -0.5 for direction 1 and 0.5 otherwise, and the
        // entering value rises by 0.5 in both cases.
        const Real signed_pivot = work->basis.enter_dir == 1 ? -pa->pivot : pa->pivot;
        theta = d / signed_pivot;
        const Real xq = work->basis.enter_value + (work->basis.enter_dir == 1 ? -theta : theta);
        const double lbq = work->lp.lb[q];
        // Position r now belongs to the entering variable, so its value is stored relative to the
        // bound of q. ranges[r] must already hold the range of q for the classification that
        // follows.
        xb[r] = lbq > -inf ? xq - lbq : xq;
        const uint8_t old = work->pricing.row_state[r];
        const uint8_t now = classify_pos(work, q, xb[r], pa->ranges[r]);
        work->pricing.row_state[r] = now;
        if (is_violation(old)) net--;
        if (is_violation(now)) net++;
        // A switch between 'A' and 'B' leaves the count alone but turns the phase-1 cost from +w
        // to -w or back, so it counts as a change.
        if (is_violation(old) != is_violation(now) || (is_violation(old) && old != now))
            changed = true;
        if (carry) {
            // New cost of position r minus the old duals' y^T a_q.
            const Real *y = pa->duals;
            Real ya = 0;
            if (q < n) {
                const int64_t b = work->lp.col_start[q];
                for (int64_t k = b; k < b + work->lp.col_len[q]; k++)
                    ya += work->lp.values[k] * y[work->lp.row_ind[k]];
            } else {
                // A slack column is a unit vector, so the product is a single dual.
                ya = y[q - n];
            }
            const double c = (costs_before && q < n && work->lp.obj != nullptr ? work->lp.obj[q] : 0.0) +
                             violation_cost(now, w);
            if (c - ya != 0) {
                list->idx[listed] = r;
                list->val[listed++] = c - ya;
            }
            work_counter_charge(counter, q < n ? 2.0 * work->lp.col_len[q] : 1.0);
        }
    }
    const int32_t cnt = col->count >= 0 ? col->count : m;
    for (int32_t k = 0; k < cnt; k++) {
        const Real a = col->val[k];
        // A dense column is scanned over all m positions, so entries at rounding level are skipped
        // here; a sparse column drops exact zeros alone.
        if (col->count < 0 && std::fabs(a) <= work->run.zero_tol) continue;
        if (a == 0) continue;
        const int32_t i = col->count >= 0 ? col->idx[k] : k;
        // Position r has already received the entering variable's value. For a bound flip r is
        // negative, matches no position, and all of them are updated.
        if (i == r) continue;
        xb[i] -= a * theta;
        const uint8_t old = work->pricing.row_state[i];
        // The value moves, but without a lower bound the class cannot change. The direct call of
        // primal_classify below relies on this filter.
        if (old == 'F') continue;
        const uint8_t now = primal_classify(xb[i], pa->ranges[i], work->run.feas_tol, inf);
        work->pricing.row_state[i] = now;
        if (is_violation(old)) net--;
        if (is_violation(now)) net++;
        // Moves among the feasible classes, such as 'L' to 'N', carry no phase-1 cost and need no
        // correction of the duals.
        if (old != now && (is_violation(old) || is_violation(now))) {
            changed = true;
            const double dc = violation_cost(now, w) - violation_cost(old, w);
            if (carry && dc != 0.0) {
                list->idx[listed] = i;
                list->val[listed++] = static_cast<Real>(dc);
            }
        }
    }
    work_counter_charge(counter, (col->count >= 0 ? 6.0 * cnt : 3.0 * m));
    const int32_t before = pp->infeas_count;
    // The count follows from the net change without another pass over the rows. infeas_sum is not
    // touched and keeps the value of the last full recomputation.
    pp->infeas_count += net;
    if (pp->infeas_count < 0) pp->infeas_count = 0;
    const bool costs_after = pp->infeas_count == 0 || pp->composite_phase1 != 0;
    // Reaching phase 2 this way, or an objective part that comes or goes
    // with the phase, leaves the duals to a full recomputation.
    const bool phase_change = (before > 0 && pp->infeas_count == 0) || costs_before != costs_after;
    if (carry && !phase_change) {
        // With no basic cost changed the old duals fit the new basis as they are, and the BTRAN is
        // saved.
        if (listed > 0) {
            SparseVectorT<Real> *out = simplex_arrays<Real>(work)->work_vec_b;
            list->count = listed;
            factor_btran(simplex_arrays<Real>(work)->lu, list, out, counter);
            Real *y = pa->duals;
            if (out->count >= 0) {
                for (int32_t k = 0; k < out->count; k++) y[out->idx[k]] += out->val[k];
                work_counter_charge(counter, 2.0 * out->count);
            } else {
                for (int32_t i = 0; i < m; i++) {
                    const Real v = out->val[i];
                    // The dense form carries rounding noise in positions that should be zero,
                    // hence the tolerance here and none in the sparse branch.
                    if (std::fabs(v) > work->run.zero_tol) y[i] += v;
                }
                work_counter_charge(counter, 2.0 * m);
            }
            work_counter_charge(counter, 4.0 * listed);
        }
        // State 1 means that the duals belong to the present basis, which is what a following
        // bound flip expects.
        pp->duals_state = 1;
        if (changed) pp->dj_state = 0;
    } else {
        // The phase-1 costs moved, or the duals of a pivot were not
        // carried: they are recomputed (and the reduced costs with them).
        if (changed || pp->duals_state == 2) pp->duals_state = 0;
        if (changed) pp->dj_state = 0;
    }
}

// Chooses between recomputing and updating. A due perturbation or an explicit REFACTOR_RECOMPUTE
// forces the full path; a new factorization does so too, except under the partial rule with a
// refresh period.
template <typename Real>
int values_run(SimplexWork *work, int weighted, WorkCounter *counter) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    // The same condition as in values_full: the perturbation is carried out there, so missing it
    // here would let its iteration pass.
    const bool due = work->run.shift_state == 0 &&
                     pp->perturb_iter == work->stats.prior_iterations + work->stats.iterations;
    bool full =
        due || pp->iters_since_factor == 0 || work->factor.refactor_request == REFACTOR_RECOMPUTE;
    // With a refresh period the unweighted rule carries its values across a factorization and
    // updates them by the last step.
    if (!weighted && pp->refresh_period > 0 && pp->iters_since_factor == 0 && !due &&
        work->factor.refactor_request != REFACTOR_RECOMPUTE)
        full = false;
    if (full) return values_full<Real>(work, weighted, counter);
    // Without an entering variable there was no step, and the values stand as they are.
    if (work->basis.enter_var >= 0) values_update<Real>(work, weighted, counter);
    // values_full would have cleared this request; when it is bypassed after a factorization, that
    // has to happen here.
    if (!weighted && pp->iters_since_factor == 0) work->factor.refactor_request = 0;
    return 0;
}

}  // namespace

// Classifies x, measured from the lower bound, against the range R. With tol = 1e-6 and R = 4,
// -0.1 gives 'B', 0 gives 'L', 2 gives 'N', 4 gives 'U' and 4.1 gives 'A'. The order of the tests
// matters: each one assumes that the earlier ones failed.
template <typename Real>
uint8_t primal_classify(Real x, Real R, double tol, double inf) {
    if (x < -tol) return 'B';
    // A position of range zero gets its own class 'X', so perturb_degenerate_basics passes it
    // over: it has no interior to move into.
    if (x <= tol) return R != 0 ? 'L' : 'X';
    // An infinite range has no upper bound to reach, so whatever lies above the lower bound is
    // 'N'.
    if (x < R - tol || R >= inf) return 'N';
    if (x <= R + tol) return 'U';
    return 'A';
}

// Entry for pricing without reference weights, the variant that can carry the duals along.
template <typename Real>
int primal_values(SimplexWork *work, WorkCounter *counter) {
    return values_run<Real>(work, 0, counter);
}

// Entry for pricing with weights: the duals are not carried, and a discarded start basis resets
// the reference framework as well.
template <typename Real>
int primal_values_weighted(SimplexWork *work, WorkCounter *counter) {
    return values_run<Real>(work, 1, counter);
}

// Records that basic variable j was moved by c. The shift enters the right-hand side as c times
// its column, so the next full recomputation yields the same moved value. For a structural column
// the objective effect is booked too: c = 0.5 at cost 3 changes shift_offset by -1.5.
template <typename Real>
void primal_record_shift(SimplexWork *work, int32_t j, Real c) {
    if (c == 0) return;
    Real *shift_vec = primal_pricing_arrays<Real>(work->pricing.primal_pricing)->shift_vec;
    const int32_t n = work->lp.num_cols;
    // A slack has a unit column and no cost, so one entry suffices and the offset stays.
    if (j >= n) {
        shift_vec[j - n] += c;
        return;
    }
    const int64_t s = work->lp.col_start[j];
    const int64_t e = s + work->lp.col_len[j];
    for (int64_t k = s; k < e; k++) shift_vec[work->lp.row_ind[k]] += c * work->lp.values[k];
    work->run.shift_offset -= static_cast<double>(work->lp.obj[j] * c);
}

namespace {

// Re-seeds the model's random stream with the iteration count as offset;
// returns the previous offset.
int shift_seed(SimplexWork *work, uint64_t *state) {
    int prev = 0;
    if (work->model != nullptr) {
        model_set_seed(work->model, static_cast<int>(work->stats.iterations), &prev);
        *state = static_cast<uint64_t>(work->model->run.seed);
    } else {
        *state = static_cast<uint64_t>(work->stats.iterations);
    }
    return prev;
}

// Undoes shift_seed, so these draws leave no trace in the seed of later users. The two must stay
// paired; the functions below take their early exit before seeding.
void shift_unseed(SimplexWork *work, int prev) {
    if (work->model != nullptr) model_set_seed(work->model, prev, nullptr);
}

}  // namespace

// Moves basics that sit on a bound into the interior, so that later ratio tests can make real
// steps. The distance is perturb_value times a random factor; for a non-negative draw the factor
// is at least 1 and below 2. With 2e-4, m = 100 and a remainder of 50 it is 3e-4.
template <typename Real>
void perturb_degenerate_basics(SimplexWork *work) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    const Real *ranges = primal_pricing_arrays<Real>(pp)->ranges;
    Real *xb = simplex_arrays<Real>(work)->xb;
    const int32_t m = work->lp.num_rows;
    if (m <= 0) return;
    // A nonzero state tells values_full to add shift_vec and ends the waiting for a scheduled
    // perturbation.
    work->run.shift_state += 2;
    uint64_t state = 0;
    const int prev = shift_seed(work, &state);
    const int32_t *head = simplex_arrays<Real>(work)->lu->head;
    for (int32_t i = 0; i < m; i++) {
        const uint8_t c = work->pricing.row_state[i];
        double shift = 0.0;
        if (c == 'L') {
            const int32_t rnd = random_int(&state);
            shift = pp->perturb_value * (m + rnd % m) / m;
            // In a range too narrow for the shift the position would cross the opposite bound, so
            // it stays where it is. The draw is used up all the same.
            if (xb[i] + shift > ranges[i]) continue;
        } else if (c == 'U') {
            const int32_t rnd = random_int(&state);
            shift = -pp->perturb_value * (m + rnd % m) / m;
            if (xb[i] + shift < 0) continue;
        } else {
            continue;
        }
        // xb and shift_vec must change together; otherwise the next full recomputation would take
        // the shift back.
        xb[i] += shift;
        work->pricing.row_state[i] = 'N';
        primal_record_shift<Real>(work, head[i], shift);
    }
    shift_unseed(work, prev);
    // Later perturbations are stronger, tripling each time: 2e-4, 6e-4, 1.8e-3. Growth stops once
    // the value has reached a million times its base.
    if (pp->perturb_value < 1e6 * pp->perturb_base) pp->perturb_value *= 3.0;
    // No iteration total equals -1, so the schedule is spent.
    pp->perturb_iter = -1;
}

// Makes an infeasible start feasible by moving each violated basic just inside the bound it broke.
// Unlike the perturbation above it does not enlarge perturb_value.
template <typename Real>
void shift_infeasible_basics(SimplexWork *work) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    const Real *ranges = primal_pricing_arrays<Real>(pp)->ranges;
    Real *xb = simplex_arrays<Real>(work)->xb;
    const int32_t m = work->lp.num_rows;
    if (m <= 0) return;
    work->run.shift_state += 2;
    uint64_t state = 0;
    const int prev = shift_seed(work, &state);
    const int32_t *head = simplex_arrays<Real>(work)->lu->head;
    for (int32_t i = 0; i < m; i++) {
        const uint8_t cls = work->pricing.row_state[i];
        if (cls != 'B' && cls != 'A') continue;
        const int32_t rnd = random_int(&state);
        const Real R = ranges[i];
        // Half the range is the cap, so the new value stays in the half next to the violated
        // bound; a range of zero gives no offset at all.
        const Real c = std::min(Real(pp->perturb_value), R / 2);
        Real now;
        if (cls == 'B') {
            // Example: xb = -3, R = 4, perturb_value 2e-4, m = 10 and a draw with remainder 5 give
            // now = 1e-4, hence a recorded shift of 3.0001.
            now = (rnd % m) * c / m;
            work->pricing.row_state[i] = R == 0 ? 'X' : (now <= work->run.feas_tol ? 'L' : 'N');
        } else {
            now = R - (rnd % m) * c / m;
            work->pricing.row_state[i] = R == 0 ? 'X' : (R - now <= work->run.feas_tol ? 'U' : 'N');
        }
        // The shift is measured from the old value, so it has to be taken before xb is
        // overwritten.
        const Real shift = now - xb[i];
        xb[i] = now;
        primal_record_shift<Real>(work, head[i], shift);
    }
    shift_unseed(work, prev);
    pp->infeas_count = 0;
}

// In exact arithmetic the reduced cost of a basic variable is zero. The largest absolute deviation
// under the duals y is stored in objective_eps as a measure of their accuracy; without rows it is
// 0.
template <typename Real>
void basic_dj_residual_check(SimplexWork *work, const Real *y) {
    const int32_t m = work->lp.num_rows;
    const int32_t n = work->lp.num_cols;
    Real mx = 0;
    for (int32_t i = 0; i < m; i++) {
        const int32_t j = simplex_arrays<Real>(work)->lu->head[i];
        Real r;
        if (j >= n) {
            r = std::fabs(y[j - n]);  // slack cost 0
        } else {
            Real s = work->lp.obj[j];
            for (int64_t k = work->lp.col_start[j]; k < work->lp.col_start[j] + work->lp.col_len[j];
                 k++)
                s -= work->lp.values[k] * y[work->lp.row_ind[k]];
            r = std::fabs(s);
        }
        mx = std::max(mx, r);
    }
    work->run.objective_eps = static_cast<double>(mx);
}

// Counts different nonzero values exactly up to seven and returns 8 for anything beyond. The
// values 1, 1, 0, 2, 1 give 2. Comparison is exact, without a tolerance.
int count_distinct_nonzeros(int count, const double *values) {
    double table[7];
    int distinct = 0;
    bool have_prev = false;
    double prev = 0.0;
    for (int k = 0; k < count; k++) {
        const double v = values[k];
        if (v == 0.0) continue;
        // Runs of equal values are common in such data and skip the table search this way.
        if (have_prev && v == prev) continue;
        have_prev = true;
        prev = v;
        bool seen = false;
        for (int t = 0; t < distinct; t++)
            if (table[t] == v) {
                seen = true;
                break;
            }
        if (seen) continue;
        // Stopping at the eighth value keeps the write below within the seven table entries.
        if (distinct == 7) return 8;
        table[distinct++] = v;
    }
    return distinct;
}

// The templates are defined in this source file, so other units can link to them just for the
// types instantiated here. A new template declared in the header needs its line in this list.
#define PRIMAL_VALUES_INSTANTIATE(Real)                                               \
    template uint8_t primal_classify<Real>(Real, Real, double, double);                \
    template int primal_values<Real>(SimplexWork *, WorkCounter *);                    \
    template int primal_values_weighted<Real>(SimplexWork *, WorkCounter *);           \
    template void primal_record_shift<Real>(SimplexWork *, int32_t, Real);             \
    template void perturb_degenerate_basics<Real>(SimplexWork *);                      \
    template void shift_infeasible_basics<Real>(SimplexWork *);                        \
    template void basic_dj_residual_check<Real>(SimplexWork *, const Real *);

PRIMAL_VALUES_INSTANTIATE(double)
PRIMAL_VALUES_INSTANTIATE(long double)
