// Dual pricing: the pricing record, the per-iteration refresh of the basic
// values, weights and candidate rows, the leaving-row choice (partial and
// full pricing), the weight updates and the row-wise pivot row product.
#include "simplex/dual_pricing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/simplex_codes.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/sort.h"
#include "runtime/work.h"
#include "simplex/basis_products.h"
#include "simplex/extended_real.h"
#include "simplex/lp_stats.h"
#include "simplex/dual_simplex.h"
#include "simplex/lu_solve.h"
#include "simplex/pwl_work.h"
#include "simplex/rowwise_matrix.h"

namespace {

// A workspace without a model yields a null environment, so code that reads parameters or polls
// limits through it tests the pointer first.
Env *pricing_env(const SimplexWork *work) {
    return work->model != nullptr ? work->model->env : nullptr;
}

template <typename Real>
inline Real pricing_abs(Real v) {
    return v < 0 ? -v : v;
}

// Descending sort of the merit keys with the list carried along, on the
// keys of the build's own type.
inline void sort_desc_int(int64_t n, double *keys, int32_t *a) { sort_dbl_desc_int(n, keys, a); }
inline void sort_desc_int(int64_t n, long double *keys, int32_t *a) {
    sort_ldbl_desc_int(n, keys, a);
}

// 1 for the statuses a limit poll sets (check_limits, simplex_check_limits).
inline bool limit_status(int status) {
    // work->status also carries outcomes such as KSM_OPTIMAL and SIMPLEX_STATUS_RESTORE. They must
    // not match here, because a match makes dual_pricing_step return before it handles an empty
    // list or recomputes the objective.
    return status == KSM_ITERATION_LIMIT || status == KSM_TIME_LIMIT ||
           status == KSM_INTERRUPTED || status == KSM_WORK_LIMIT || status == KSM_MEM_LIMIT;
}

// Nonzero count of a work vector (m for the dense form).
template <typename Real>
inline int32_t vector_nnz(const SparseVectorT<Real> *v, int32_t m) {
    // A negative count marks dense storage, where val is indexed by position and idx is not read.
    // A null vector counts as empty.
    return v == nullptr ? 0 : (v->count < 0 ? m : v->count);
}

// 1 while nonbasic variables rest at artificial bounds.
inline bool artificial_phase(const SimplexWork *work) {
    return work->pricing.dual_infeas_count != 0;
}

// ---------------------------------------------------------------------------
// Calls into the dual driver's escalation layer, kept to what pricing needs
// until that layer exists.

// Cutoff test of the escalation layer: the workspace carries no cutoff yet,
// so nothing can be cut off.
void pricing_check_cutoff(SimplexWork *, double) {}

// Reduced-cost fixing of integer columns: needs the cutoff bounds of the
// escalation layer; nothing is fixed until they exist.
void pricing_reduced_cost_fixing(SimplexWork *, WorkCounter *) {}

// Objective offset of the piecewise-linear costs (none without PWL work).
double pricing_pwl_offset(const SimplexWork *work) {
    return work->pwl_work != nullptr ? work->pwl_work->obj_offset : 0.0;
}

// ---------------------------------------------------------------------------
// Helpers of the refresh.

// Largest primal infeasibility of x over all positions, bounds at or beyond
// inf_bound ignored.
template <typename Real>
Real largest_infeasibility(const SimplexWork *work, const int32_t *head, const Real *x) {
    // Starting from 0 makes a fully feasible x return 0. The result is the raw violation, with no
    // tolerance taken off: a lower bound of 0 and x = -0.5 give 0.5.
    Real q = 0;
    for (int32_t i = 0; i < work->lp.num_rows; i++) {
        const int32_t j = head[i];
        const double l = work->lp.lb[j], u = work->lp.ub[j];
        if (l > -work->lp.inf_bound && Real(l) - x[i] > q) q = Real(l) - x[i];
        if (u < work->lp.inf_bound && x[i] - Real(u) > q) q = x[i] - Real(u);
    }
    return q;
}

// Markowitz threshold asked for by growth g and relative residual r.
double markowitz_target(double growth, double rel) {
    // The tests run from the strictest down, and either measure alone is enough. Growth 5e8 with a
    // zero residual gives 0.125; growth 1e3 with relative residual 2e-10 gives 0.03125. The caller
    // only ever raises its tolerance to the result, so the final 1e-4 acts as "no demand" for any
    // tolerance already at or above it.
    if (growth > 1e10 || rel > 1e-8) return 0.5;
    if (growth > 1e9 || rel > 4e-9) return 0.25;
    if (growth > 1e8 || rel > 1e-9) return 0.125;
    if (growth > 1e7 || rel > 4e-10) return 0.0625;
    if (growth > 1e6 || rel > 1e-10) return 0.03125;
    return 1e-4;
}

// b' = rhs minus the nonbasic columns at their bounds, dense in v; returns
// max(1e-9, max |b'_i|).
template <typename Real>
double adjusted_rhs(SimplexWork *work, SparseVectorT<Real> *v, WorkCounter *counter) {
    // Every one of the first m entries of v is overwritten before use, so its previous contents do
    // not matter; only the buffer must hold m values.
    const int32_t m = work->lp.num_rows, n = work->lp.num_cols;
    Real *b = v->val;
    for (int32_t i = 0; i < m; i++) b[i] = Real(work->lp.rhs[i]);
    double ops = 2.0 * m + n;
    for (int32_t j = 0; j < n; j++) {
        // Basic columns have a nonnegative status, their position, and are skipped. Nonbasic
        // columns at neither bound count as zero, which matches the value dual_pricing_step gives
        // them in the objective sum.
        const int32_t s = work->basis.status[j];
        double bound;
        if (s == NONBASIC_AT_LOWER || s == NONBASIC_WIDE_LOWER)
            bound = work->lp.lb[j];
        else if (s == NONBASIC_AT_UPPER || s == NONBASIC_WIDE_UPPER)
            bound = work->lp.ub[j];
        else
            continue;
        if (bound == 0.0) continue;
        const int64_t beg = work->lp.col_start[j];
        const int64_t end = beg + work->lp.col_len[j];
        for (int64_t e = beg; e < end; e++)
            b[work->lp.row_ind[e]] -= Real(bound) * Real(work->lp.values[e]);
        ops += 2.0 * double(end - beg);
    }
    for (int32_t i = 0; i < m; i++) {
        // The loop above covers structural columns only. A logical's column is taken as a unit
        // vector, so a row whose logical rests at its upper bound loses inf_bound directly.
        // Equality rows are exempt, and without a sense array no row counts as an equality.
        if (work->basis.status[n + i] == NONBASIC_AT_UPPER &&
            (work->lp.sense == nullptr || work->lp.sense[i] != '='))
            b[i] -= Real(work->lp.inf_bound);
    }
    v->count = -1;
    // The floor keeps the divisions by this value in refresh_recompute finite when the adjusted
    // right-hand side is all zero.
    double g = 1e-9;
    for (int32_t i = 0; i < m; i++) g = std::max(g, double(pricing_abs(b[i])));
    work_counter_charge(counter, ops);
    return g;
}

// Full pricing from scratch: states, merits, the threshold and the listed
// rows (in row order).
template <typename Real>
void full_list_build(SimplexWork *work, DualPricingT<Real> *dp, const DualRowTest<Real> *t,
                     WorkCounter *counter) {
    // Two passes share dp->list: the first writes every infeasible row into it, the second keeps
    // those that reach the threshold. In full mode list_count is the length of that shortened
    // list, while infeasible_count keeps the number found in the first pass.
    const int32_t m = t->m;
    uint8_t *state = work->pricing.row_state;
    int32_t k = 0;
    Real best = 0;
    for (int32_t i = 0; i < m; i++) {
        const Real d = dual_row_infeasibility(t, i);
        if (d == 0) {
            state[i] = DUAL_ROW_FEASIBLE;
            continue;
        }
        state[i] = DUAL_ROW_INFEASIBLE;
        dp->merit[i] = dual_row_merit(t, i, d);
        if (dp->merit[i] > best) best = dp->merit[i];
        dp->list[k++] = i;
    }
    dp->infeasible_count = k;
    const SparseVectorT<Real> *col = simplex_arrays<Real>(work)->ftran_col;
    // The bar sits at a fraction of the best merit: 1e-5 when the entering column has more
    // nonzeros than there are infeasible rows, or when infinite bounds are honoured, else 1e-3. A
    // best merit of 200 gives 0.002 or 0.2.
    const double f =
        ((work->basis.enter_var >= 0 && vector_nnz(col, m) > k) || t->honour_inf) ? 1e-5 : 1e-3;
    const Real top = best, scaled = Real(f) * best;
    // An old threshold survives only if it is at least the scaled value and below the best merit,
    // so the best row is listed in either case. With best 200 and scaled 0.2, an old 0.5 stays,
    // while 300 or 0.1 becomes 0.2. With no infeasible row the threshold becomes 0, so the next
    // row to turn infeasible qualifies.
    if (dp->threshold == 0 || top <= dp->threshold || scaled > dp->threshold) dp->threshold = scaled;
    int32_t listed = 0;
    // Compacting in place works because the write index never passes the read index.
    for (int32_t c = 0; c < k; c++) {
        const int32_t i = dp->list[c];
        if (dp->merit[i] >= dp->threshold) {
            state[i] = DUAL_ROW_LISTED;
            dp->list[listed++] = i;
        }
    }
    dp->list_count = listed;
    work_counter_charge(counter, 4.0 * m + 3.0 * k);
}

// Partial pricing's reaction to a list that ran out of candidates: 1 when
// the list was merged afresh, 0 when a refactorization was requested.
template <typename Real>
int partial_list_exhausted(SimplexWork *work, DualPricingT<Real> *dp, WorkCounter *counter) {
    // Two budgets meet here. list_count, in partial mode, is a countdown rather than a length, and
    // is refilled from update_limit at each merge. rebuilds_left limits the merges: starting from
    // 40, forty calls merge and the next one asks for a refactorization instead.
    BasisFactorT<Real> *f = simplex_arrays<Real>(work)->lu;
    const int32_t left = dp->rebuilds_left;
    dp->rebuilds_left = left - 1;
    work->pricing.partial_pos = 0;
    if (left < 1) {
        work->factor.refactor_request = REFACTOR_PARTIAL;
        // Running dry before refactor_min_updates updates pushes the average density far above
        // m/15, the point at which refresh_recompute moves from partial to full pricing.
        if (f->updates < work->factor.refactor_min_updates) dp->avg_col_density += work->lp.num_rows;
        return 0;
    }
    dp->list_count = f->update_limit;
    // The merge uses dense_b for its sort keys and ratio_list for the rows to insert, so nothing
    // held in either buffer survives this call.
    DualRowTest<Real> t = dual_row_test_setup(work, dp);
    dual_partial_list_merge(&t, dp->list, work->pricing.row_state, dp->merit,
                            simplex_arrays<Real>(work)->dense_b, dp->ratio_list,
                            &dp->infeasible_count, counter);
    return 1;
}

// Fills the position-ordered copy of the basic bounds from the basis
// header as it stands after a factorization (nothing with piecewise-linear
// work, whose steps move the bounds of basic columns).
template <typename Real>
void basic_bounds_fill(SimplexWork *work, DualPricingT<Real> *dp, const int32_t *head) {
    // The copy is tied to one factorization through its epoch: dual_row_test_setup uses it only
    // while the epoch equals factor_count, and -1 marks it as not filled. Position i keeps its
    // lower bound at 2i and its upper bound at 2i + 1.
    if (dp->basic_bounds == nullptr || work->pwl_work != nullptr) {
        dp->basic_bounds_epoch = -1;
        return;
    }
    const double *lb = work->lp.lb, *ub = work->lp.ub;
    double *bb = dp->basic_bounds;
    for (int32_t i = 0; i < work->lp.num_rows; i++) {
        const int32_t j = head[i];
        bb[2 * i] = lb[j];
        bb[2 * i + 1] = ub[j];
    }
    dp->basic_bounds_epoch = work->factor.factor_count;
}

// ---------------------------------------------------------------------------
// The recompute path of the refresh.

template <typename Real>
int refresh_recompute(SimplexWork *work, DualPricingT<Real> *dp, int *recomputed,
                      WorkCounter *counter) {
    // The order of steps matters: the solution must be in xb before the row test is set up, and
    // weights must be final before merits are computed from them. Every return sets *recomputed to
    // 1, including the overflow return and the one taken when a limit stops the weights.
    Env *env = pricing_env(work);
    BasisFactorT<Real> *f = simplex_arrays<Real>(work)->lu;
    const int32_t m = work->lp.num_rows;
    const bool phase = artificial_phase(work);
    // Saved because huge_values is overwritten further down. The candidate list is then still
    // built with infinite bounds honoured if the previous basic solution was huge.
    const int huge_before = work->pricing.huge_values;
    basic_bounds_fill(work, dp, f->head);

    // Pricing mode.
    if (dp->mode == DUAL_PRICING_SWITCH ||
        (dp->mode == DUAL_PRICING_PARTIAL &&
         (15.0 * dp->avg_col_density > double(m) || work->stats.iterations > double(m)))) {
        // For m = 1000 the switch comes once the average column density exceeds about 66.7, or
        // after more than 1000 iterations. Nothing in this function returns from full to partial
        // pricing.
        dp->mode = DUAL_PRICING_FULL;
        // Full pricing shortens the run between factorizations: m = 10000 caps the updates at 398,
        // while m = 10 gives 4 and is lifted to the minimum of 20. A smaller existing limit stays.
        const int32_t cap = std::max<int32_t>(20, int32_t(std::pow(double(m), 0.65)));
        f->update_limit = std::min(f->update_limit, cap);
        // The value -1 stands for row factors that have not been estimated yet. Moving it to 1
        // keeps later recomputes from paying for the estimates again.
        if (dp->merit_mode == -1) {
            dp->merit_mode = 1;
            factor_btran_estimates(f, &dp->merit_mode, m, dp->row_factor, counter);
        }
    }

    // Adjusted right-hand side.
    SparseVectorT<Real> *va = simplex_arrays<Real>(work)->work_vec_a;
    // vb carries the right-hand side into the solve and va receives the solution. Later the two
    // vectors serve as scratch for the exact weights.
    SparseVectorT<Real> *vb = simplex_arrays<Real>(work)->work_vec_b;
    const double g = adjusted_rhs(work, vb, counter);

    // Basic solution, with the accuracy check when asked for.
    const int lpstats = env != nullptr ? env->pv.KEST_PAR_LPSTATS : 0;
    const bool by_stats = lpstats == 2 || lpstats == -3;
    const int req = work->factor.refactor_request;
    // The residual is measured for every fifth factorization (counts 4, 9, 14) and whenever the
    // refactorization was requested over optimality or accuracy. The statistics setting also
    // triggers the measurement, but only for reporting.
    const bool by_run = work->factor.factor_count % 5 == 4 || req == REFACTOR_OPTIMAL ||
                        req == REFACTOR_NUMERIC || req == REFACTOR_CHECK;
    double r = 0;
    if (by_stats || by_run) {
        Real *copy = simplex_arrays<Real>(work)->dense_b;
        // The right-hand side has to be saved before the solve, because vb takes part in it and
        // its buffer is afterwards reused for the product B x.
        std::memcpy(copy, vb->val, sizeof(Real) * size_t(m));
        factor_ftran(f, vb, va, 0, counter);
        // The result becomes xb, which is indexed by basis position everywhere, so a packed
        // solution must be spread out first.
        if (va->count >= 0) lu_make_dense(m, va, vb, nullptr);
        // B x accumulates in the free work vector's buffer.
        Real *bx = vb->val;
        std::fill(bx, bx + m, Real(0));
        basis_multiply<Real>(work, va->val, bx);
        Real res = 0;
        for (int32_t i = 0; i < m; i++) res = std::max(res, pricing_abs(copy[i] - bx[i]));
        // The product is wiped before count declares the vector empty, so the next user does not
        // find leftovers in the buffer.
        std::fill(bx, bx + m, Real(0));
        vb->count = 0;
        r = double(res);
        lp_stats_record(&work->stats.primal_residual, r);
        // A residual measured only for statistics is dropped here, so that switching reporting on
        // does not alter the tolerance or the Markowitz threshold.
        if (!by_run) r = 0;
        work_counter_charge(counter, 4.0 * m + 2.0 * double(work->lp.nnz));
    } else {
        factor_ftran(f, vb, va, 0, counter);
        if (va->count >= 0) lu_make_dense(m, va, vb, nullptr);
        vb->count = 0;
    }
    Real emax = 0;
    for (int32_t i = 0; i < m; i++) emax = std::max(emax, pricing_abs(va->val[i]));
    const double e = double(emax);
    work_counter_charge(counter, m);

    // Feasibility tolerance under persistent residual trouble.
    const int32_t *head = f->head;
    // A strike is counted when the residual exceeds the feasibility tolerance while the largest
    // infeasibility is under 100 times the residual, so the violations are hardly distinguishable
    // from solve error. The third strike loosens the tolerance tenfold, say 1e-6 to 1e-5, and
    // restarts the count. Strikes need not be consecutive. From 1e-3 on, a double workspace with
    // Quad at -1 asks for a restore instead. Without a check r is 0 and nothing happens.
    if (!phase && work->run.feas_tol < r) {
        const double q = double(largest_infeasibility(work, head, va->val));
        if (q < 100.0 * r) work->pricing.residual_strikes++;
        if (work->pricing.residual_strikes >= 3) {
            if (work->run.feas_tol < 1e-3) {
                work->run.feas_tol *= 10.0;
                work->pricing.residual_strikes = 0;
            } else if (work->extended == 0 && env != nullptr && env->pv.Quad == -1) {
                work->status = SIMPLEX_STATUS_RESTORE;
            }
        }
    }
    // dual_row_test_setup reads this flag, so it has to be settled before the row test for the
    // candidates is made.
    work->pricing.huge_values = (phase || e + g > 1e20) ? 1 : 0;

    // Markowitz threshold from growth and residual.
    const double growth = e / g, rel = r / g;
    if (growth > 1e20 || rel > 1.0) work->factor.numeric_trouble += 50;
    const double target = markowitz_target(growth, rel);
    // The tolerance is only tightened here, never relaxed, so one well-behaved factorization does
    // not undo an earlier demand.
    if (target > work->factor.markowitz_tol) {
        log_printf(env, "Warning: Markowitz tolerance tightened to %g\n", target);
        work->factor.markowitz_tol = target;
    }

    // The solution becomes xb; the old xb buffer becomes the work vector's.
    Real *&xb = simplex_arrays<Real>(work)->xb;
    // xb refers to the workspace's own pointer, so the exchange is visible to everything that
    // reads through the workspace. A DualRowTest holds a copy of the pointer, which is why one
    // made before this point could not be used afterwards.
    std::swap(xb, va->val);
    va->count = 0;

    // Blow-up test: the limits widen once for artificial bounds, however
    // many variables rest at them.
    double limit;
    if (work->stats.prior_iterations + work->stats.iterations == 0 &&
        (work->basis.warm_basis == 1 || work->basis.warm_basis == 2))
        limit = phase ? 1e16 + work->lp.inf_bound : 1e16;
    else
        limit = phase ? 2e99 : 1e99;
    // Two tests: an absolute one against the squared limit and a relative one against the
    // right-hand side. A warm start before the first iteration, with limit 1e16, fails at values
    // above 1e32 or at growth above 1e16; otherwise the limit is 1e99 or more.
    if (e > limit * limit || e > g * limit) {
        *recomputed = 1;
        return SIMPLEX_CODE_OVERFLOW;
    }

    // Countdowns.
    dp->list_count = f->update_limit;
    // This allows forty merges per recompute. The list_count set just above is the partial-pricing
    // countdown of rows that may turn infeasible before the next merge; in full mode
    // full_list_build replaces it with the list length.
    dp->rebuilds_left = 40;

    // Weights.
    if (work->factor.refactor_request == REFACTOR_FIRST && work->run.clean_pass == 0) {
        // Weights are set afresh only for REFACTOR_FIRST outside a clean-up pass; other
        // refactorizations keep them, since the basis itself has not changed. Exact weights cost
        // one solve per row, so they are computed only for pricing rule 1 with f->fresh at zero.
        if (f->fresh != 0 || work->pricing.pricing_rule != 1) {
            std::fill(dp->weight, dp->weight + m, Real(1));
            work_counter_charge(counter, m);
        } else {
            const int stop =
                work->pricing.weight_init == 3
                    ? dual_se_exact_weights_marked(work, m, f, dp->weight, va, vb, counter)
                    : dual_se_exact_weights(work, m, f, dp->weight, va, vb, counter);
            // The limit code is already in work->status, so this returns success without building
            // a list. dual_pricing_step looks at the status before it draws any conclusion from
            // the candidates.
            if (stop != 0) {
                *recomputed = 1;
                return 0;
            }
        }
    }

    // Candidates.
    DualRowTest<Real> t = dual_row_test_setup(work, dp);
    // Must follow the setup, which derives honour_inf from the new huge_values alone.
    if (huge_before) t.honour_inf = 1;
    if (dp->mode == DUAL_PRICING_FULL)
        full_list_build(work, dp, &t, counter);
    else
        dual_partial_list_build(&t, dp->list, work->pricing.row_state, dp->merit,
                                simplex_arrays<Real>(work)->dense_b, &dp->infeasible_count,
                                counter);

    // Confirmation of optimality after a confirming refactorization.
    if ((work->factor.refactor_request != REFACTOR_OPTIMAL && work->run.primdual_switch < 11) ||
        dp->infeasible_count == 0 || phase) {
        // Nothing to confirm: the request was for another reason, no infeasible row is left, or
        // artificial bounds are still in play. Clearing the request lets dual_pricing_step go on
        // to the objective.
        work->factor.refactor_request = 0;
    } else if (work->factor.markowitz_tol < 0.5) {
        // Infeasible rows showed up after a confirming refactorization. The request stays set, so
        // the basis is factorized again with a threshold four times as strict, for example
        // 0.03125, 0.125, then 0.5. Only at 0.5 does the branch below judge the remaining
        // violations.
        work->factor.markowitz_tol = std::min(0.5, 4.0 * work->factor.markowitz_tol);
    } else {
        const Real *x = xb;
        double z_rel = 0, y_abs = 0;
        for (int32_t i = 0; i < m; i++) {
            const double d = double(dual_row_infeasibility(&t, i));
            if (d == 0) continue;
            z_rel = std::max(z_rel, d / (std::fabs(double(x[i])) + 1.0));
            y_abs = std::max(y_abs, d);
        }
        const double tp = std::max(1e-4 * t.tol, rel);
        // The violations are forgiven if they are tiny relative to their own values, or small
        // against the largest basic value. With tolerance 1e-6 and relative residual 1e-9, tp is
        // 1e-9; with e = 1e6 absolute violations under 1e-4 pass.
        if (z_rel < tp || y_abs < 0.1 * e * tp) {
            // All states are cleared along with the counts, because full pricing rescans the
            // states when its list is empty and would otherwise pick these rows up again.
            std::fill(work->pricing.row_state, work->pricing.row_state + m, uint8_t(DUAL_ROW_FEASIBLE));
            dp->infeasible_count = 0;
            if (dp->mode == DUAL_PRICING_FULL) dp->list_count = 0;
            work->status = KSM_OPTIMAL;
        }
        work->factor.refactor_request = 0;
        work_counter_charge(counter, 3.0 * m);
    }

    // Partial pricing starts over; the clean-up pass ends.
    work->pricing.partial_pos = 0;
    // dual_pricing_refresh recomputes whenever clean_pass is nonzero, so leaving it set would
    // force this whole path on the next call as well.
    work->run.clean_pass = 0;
    *recomputed = 1;
    return 0;
}

// ---------------------------------------------------------------------------
// The update path of the refresh: applies the previous pivot.

template <typename Real>
void refresh_update(SimplexWork *work, DualPricingT<Real> *dp, WorkCounter *counter) {
    // The pivot data in the workspace must still be those of the last iteration: leaving position,
    // entering variable, its column, the pivot and the row norm. This therefore runs before
    // dual_choose_row, which resets leave_pos. Weights come first, since the merits computed below
    // use them.
    const int32_t m = work->lp.num_rows;
    const int32_t r = work->basis.leave_pos;
    const int32_t q = work->basis.enter_var;
    SparseVectorT<Real> *col = simplex_arrays<Real>(work)->ftran_col;
    Real *xb = simplex_arrays<Real>(work)->xb;
    uint8_t *state = work->pricing.row_state;
    // A run of bound flips without a basis change leaves nothing to apply.
    if (r < 0 || r >= m || q < 0 || work->basis.leave_var < 0) return;

    // Weights.
    if (work->pricing.pricing_rule == 2) {
        dual_devex_update_weights<Real>(work, counter);
    } else if (work->pricing.pricing_rule == 1 || work->pricing.pricing_rule == 3) {
        dual_se_update_weights<Real>(Real(work->factor.pivot_from_col), r, col,
                                     simplex_arrays<Real>(work)->btran_row, dp->weight,
                                     Real(work->factor.rho_norm2), counter);
    }

    // Primal step: the entering variable takes position r.
    const int32_t lv = work->basis.leave_var;
    const int32_t ls = work->basis.status[lv];
    const double leave_bound =
        (ls == NONBASIC_WIDE_LOWER || ls == NONBASIC_AT_LOWER) ? work->lp.lb[lv] : work->lp.ub[lv];
    // The leaving variable's status already names the bound it went to. With xb[r] = -3, bound 0
    // and pivot -1.5, theta is 2; an entering value of 1 then gives position r the value 3, and a
    // row with column entry 0.5 drops by 1.
    const Real theta = (xb[r] - Real(leave_bound)) / Real(work->factor.pivot_from_col);
    xb[r] = Real(work->basis.enter_value) + theta;
    DualRowTest<Real> t = dual_row_test_setup(work, dp);
    {
        const double l = work->lp.lb[q], u = work->lp.ub[q];
        const bool below = l > -work->lp.inf_bound && xb[r] < Real(l) - Real(t.tol);
        const bool above = u < work->lp.inf_bound && xb[r] > Real(u) + Real(t.tol);
        if (below || above) {
            // In partial mode LISTED means "infeasible, but changed since the list was sorted".
            // dual_choose_row passes over such rows until a merge gives them a place, and each one
            // uses up part of the countdown.
            state[r] = DUAL_ROW_LISTED;
            if (dp->mode == DUAL_PRICING_PARTIAL) dp->list_count--;
        } else {
            state[r] = DUAL_ROW_FEASIBLE;
        }
    }

    // Running average of the entering column's density.
    const int32_t nnz = vector_nnz(col, m);
    // The newest column enters with weight 2 / iterations, so recent densities count more than in
    // a plain mean. At iteration 10 an average of 20 and a column with 70 nonzeros give (140 +
    // 160) / 10 = 30. The guard avoids dividing by zero.
    if (work->stats.iterations > 0)
        dp->avg_col_density =
            (2.0 * nnz + (work->stats.iterations - 2.0) * dp->avg_col_density) / work->stats.iterations;

    const int32_t count = col->count < 0 ? m : col->count;
    auto entry = [&](int32_t k, int32_t *i, Real *a) {
        if (col->count < 0) {
            *i = k;
            *a = col->val[k];
        } else {
            *i = col->idx[k];
            *a = col->val[k];
        }
    };

    // An overlong list raises the threshold by a tenth. Rows that no longer reach it leave at the
    // next compaction in dual_choose_row, which keeps the list near the size of a typical column.
    if (dp->mode == DUAL_PRICING_FULL) {
        // Full pricing.
        if (dp->list_count > std::max(dp->avg_col_density, double(work->factor.refactor_min_updates)))
            dp->threshold *= Real(1.1);
        if (state[r] == DUAL_ROW_LISTED) {
            const Real d = dual_row_infeasibility(&t, r);
            dp->merit[r] = dual_row_merit(&t, r, d);
        } else {
            // STALE marks a row that is feasible now but may still have an entry in the list.
            // Should it turn infeasible again before the next compaction, it goes back to LISTED
            // without a second entry.
            state[r] = DUAL_ROW_STALE;
        }
        for (int32_t k = 0; k < count; k++) {
            int32_t i;
            Real a;
            entry(k, &i, &a);
            if (i == r || a == 0) continue;
            // Every other basic variable moves by its column entry times the step. The merit is
            // recomputed right after, because both the value and possibly the weight of the row
            // have changed.
            xb[i] -= a * theta;
            const Real d = dual_row_infeasibility(&t, i);
            if (d == 0) {
                // Or-ing rather than assigning keeps the earlier bits of the state, so the fact
                // that the row was listed is not lost while its entry is still in the list.
                state[i] |= DUAL_ROW_FEASIBLE;
                continue;
            }
            dp->merit[i] = dual_row_merit(&t, i, d);
            const uint8_t s = state[i];
            if (s == DUAL_ROW_STALE) {
                state[i] = DUAL_ROW_LISTED;
            } else if (s == 0 || s == 2 || s == 4) {
                // Only rows outside the list reach this point, so a row is not appended twice;
                // rows already LISTED just keep their refreshed merit. The length test bounds the
                // writes to the list array.
                if (dp->merit[i] >= dp->threshold && dp->list_count < m) {
                    state[i] = DUAL_ROW_LISTED;
                    dp->list[dp->list_count++] = i;
                } else {
                    state[i] = DUAL_ROW_INFEASIBLE;
                }
            }
        }
        work_counter_charge(counter, 6.0 * count + 10);
        return;
    }

    // Partial pricing.
    for (int32_t k = 0; k < count; k++) {
        int32_t i;
        Real a;
        entry(k, &i, &a);
        if (i == r || a == 0) continue;
        xb[i] -= a * theta;
        if (dual_row_infeasibility(&t, i) == 0) {
            state[i] = DUAL_ROW_FEASIBLE;
        } else {
            state[i] = DUAL_ROW_LISTED;
            // Every touched row that is infeasible costs one, even if it was infeasible before,
            // because its new merit may no longer fit its place in the sorted list. With a budget
            // of 100 and 30 such rows per pivot, the count falls to 70, 40, 10 and -20, so the
            // fourth pivot triggers the merge.
            dp->list_count--;
        }
    }
    work_counter_charge(counter, 4.0 * count + 10);
    if (dp->list_count < 0) partial_list_exhausted(work, dp, counter);
}

}  // namespace

// ---------------------------------------------------------------------------
// Record.

namespace {

// Frees the arrays that dual_pricing_arrays_alloc makes and clears their
// pointers.
template <typename Real>
void pricing_arrays_release(Env *env, DualPricingT<Real> *dp) {
    env_free(env, dp->cost_shift);
    env_free(env, dp->weight);
    env_free(env, dp->list);
    env_free(env, dp->merit);
    env_free(env, dp->ratio_vals);
    env_free(env, dp->row_factor);
    env_free(env, dp->var_factor);
    env_free(env, dp->basic_bounds);
    dp->cost_shift = nullptr;
    dp->weight = nullptr;
    dp->list = nullptr;
    dp->merit = nullptr;
    dp->ratio_vals = nullptr;
    dp->row_factor = nullptr;
    dp->var_factor = nullptr;
    dp->basic_bounds = nullptr;
    dp->basic_bounds_epoch = -1;
}

// ratio_list is allocated together with the record, not with the other arrays, so it is released
// here and survives pricing_arrays_release.
template <typename Real>
void pricing_record_free(Env *env, DualPricingT<Real> *dp) {
    if (dp == nullptr) return;
    pricing_arrays_release(env, dp);
    env_free(env, dp->ratio_list);
    env_free(env, dp);
}

}  // namespace

// Creates the record only for the precision in use, releasing an earlier one of that precision
// first. The record is zeroed, so its array pointers start out null and dual_pricing_arrays_alloc
// can fill them later. If the scratch list cannot be had, the record is removed again, so no
// half-built one remains.
int dual_pricing_alloc(SimplexWork *work) {
    Env *env = pricing_env(work);
    // Room for two entries per column and one per row: 100 columns and 50 rows give 251. The extra
    // one keeps the request nonzero for an empty problem.
    const size_t scratch = size_t(2) * size_t(work->lp.num_cols) + size_t(work->lp.num_rows) + 1;
    int32_t **list_slot;
    if (work->extended != 0) {
        pricing_record_free(env, work->arrays_x.dual_pricing);
        work->arrays_x.dual_pricing = nullptr;
        auto *dp = static_cast<DualPricingT<long double> *>(
            env_calloc(env, 1, sizeof(DualPricingT<long double>)));
        if (dp == nullptr) return ERR_OUT_OF_MEMORY;
        work->arrays_x.dual_pricing = dp;
        list_slot = &dp->ratio_list;
    } else {
        pricing_record_free<double>(env, work->arrays_d.dual_pricing);
        work->arrays_d.dual_pricing = nullptr;
        auto *dp =
            static_cast<DualPricingT<double> *>(env_calloc(env, 1, sizeof(DualPricingT<double>)));
        if (dp == nullptr) return ERR_OUT_OF_MEMORY;
        work->arrays_d.dual_pricing = dp;
        list_slot = &dp->ratio_list;
    }
    *list_slot = static_cast<int32_t *>(env_calloc(env, scratch, sizeof(int32_t)));
    if (*list_slot != nullptr) return 0;
    if (work->extended != 0) {
        pricing_record_free(env, work->arrays_x.dual_pricing);
        work->arrays_x.dual_pricing = nullptr;
    } else {
        pricing_record_free<double>(env, work->arrays_d.dual_pricing);
        work->arrays_d.dual_pricing = nullptr;
    }
    return ERR_OUT_OF_MEMORY;
}

// Both precisions are released whatever the extended flag says now. Null records are skipped and
// the pointers are cleared, so a second call does nothing.
void dual_pricing_free(SimplexWork *work) {
    if (work == nullptr) return;
    Env *env = pricing_env(work);
    pricing_record_free<double>(env, work->arrays_d.dual_pricing);
    pricing_record_free<long double>(env, work->arrays_x.dual_pricing);
    work->arrays_d.dual_pricing = nullptr;
    work->arrays_x.dual_pricing = nullptr;
}

template <typename Real>
int dual_pricing_arrays_alloc(SimplexWork *work) {
    DualPricingT<Real> *dp = simplex_arrays<Real>(work)->dual_pricing;
    // The record from dual_pricing_alloc must exist first; a missing one is reported as a failed
    // allocation.
    if (dp == nullptr) return ERR_OUT_OF_MEMORY;
    Env *env = pricing_env(work);
    const int32_t m = work->lp.num_rows, n = work->lp.num_cols;
    // Arrays over variables hold the n structural columns first and the m logicals after them, so
    // row i's logical is at n + i. Arrays over positions have one slot per row.
    const size_t vars = size_t(n) + size_t(m) + 1, pos = size_t(m) + 1;
    dp->cost_shift = static_cast<Real *>(env_calloc(env, vars, sizeof(Real)));
    dp->weight = static_cast<Real *>(env_calloc(env, pos, sizeof(Real)));
    dp->list = static_cast<int32_t *>(env_calloc(env, pos, sizeof(int32_t)));
    dp->merit = static_cast<Real *>(env_calloc(env, pos, sizeof(Real)));
    dp->ratio_vals = static_cast<Real *>(env_calloc(env, vars, sizeof(Real)));
    dp->row_factor = static_cast<double *>(env_calloc(env, pos, sizeof(double)));
    dp->var_factor = static_cast<double *>(env_calloc(env, vars, sizeof(double)));
    dp->basic_bounds = static_cast<double *>(env_calloc(env, 2 * pos, sizeof(double)));
    dp->basic_bounds_epoch = -1;
    if (dp->cost_shift == nullptr || dp->weight == nullptr || dp->list == nullptr ||
        dp->merit == nullptr || dp->ratio_vals == nullptr || dp->row_factor == nullptr ||
        dp->var_factor == nullptr || dp->basic_bounds == nullptr) {
        // Nothing of a failed call stays: a later set-up allocates the
        // arrays afresh (it tests weight alone).
        pricing_arrays_release(env, dp);
        return ERR_OUT_OF_MEMORY;
    }
    std::fill(dp->weight, dp->weight + m, Real(1));
    std::fill(dp->row_factor, dp->row_factor + m, 1.0);
    // A variable's factor is its column length plus the average length. With 300 nonzeros in 100
    // columns the average is 3, so a column of 5 entries gets 8 and a logical, with its single
    // entry, gets 4. Without columns the average is 0.
    const double per_col = n > 0 ? double(work->lp.nnz) / double(n) : 0.0;
    for (int32_t j = 0; j < n; j++)
        dp->var_factor[j] =
            (work->lp.col_len != nullptr ? double(work->lp.col_len[j]) : 0.0) + per_col;
    for (int32_t i = 0; i < m; i++) dp->var_factor[n + i] = per_col + 1.0;
    return 0;
}

// ---------------------------------------------------------------------------
// Row tests and merits.

template <typename Real>
DualRowTest<Real> dual_row_test_setup(SimplexWork *work, const DualPricingT<Real> *dp) {
    // Gathers what the row tests read into one struct of scalars and borrowed pointers. It is a
    // snapshot: a change of xb's buffer, the tolerance or the phase calls for a new one.
    DualRowTest<Real> t{};
    const bool phase = artificial_phase(work);
    t.m = work->lp.num_rows;
    t.n = work->lp.num_cols;
    // While artificial bounds are active, basic values can be of the order of inf_bound, so the
    // tolerance is scaled with it. A tolerance of 1e-6 with an inf_bound of 1e20 would become 1e9.
    t.tol = phase ? 1e-5 * work->lp.inf_bound * work->run.feas_tol : work->run.feas_tol;
    t.inf_bound = work->lp.inf_bound;
    t.honour_inf = (phase || work->pricing.huge_values != 0) ? 1 : 0;
    t.merit_mode = dp->merit_mode;
    BasisFactorT<Real> *f = simplex_arrays<Real>(work)->lu;
    t.head = f != nullptr ? f->head : nullptr;
    t.lb = work->lp.lb;
    t.ub = work->lp.ub;
    // The position-ordered bounds are handed over only if they were filled for the current
    // factorization and no piecewise-linear work exists. Otherwise the field stays null from the
    // initialization above.
    if (dp->basic_bounds != nullptr && dp->basic_bounds_epoch == work->factor.factor_count &&
        work->pwl_work == nullptr)
        t.basic_bounds = dp->basic_bounds;
    t.xb = simplex_arrays<Real>(work)->xb;
    t.weight = dp->weight;
    t.row_factor = dp->row_factor;
    t.var_factor = dp->var_factor;
    t.col_type = work->lp.col_type;
    t.orig_rows = work->lp.orig_rows;
    t.row_marks = work->lp.row_marks;
    t.row_marks_first = work->lp.row_marks_first;
    t.row_marks_end = work->lp.row_marks_end;
    return t;
}

// ---------------------------------------------------------------------------
// Partial pricing lists.

template <typename Real>
void dual_partial_list_build(const DualRowTest<Real> *t, int32_t *list, uint8_t *state, Real *merit,
                             Real *keys, int32_t *list_len, WorkCounter *counter) {
    // Lists every infeasible row, best merit first, with no threshold. All listed rows end up in
    // state INFEASIBLE, which in partial mode means "on the list and unchanged since". keys needs
    // room for m values and is reordered along with the list.
    int32_t k = 0;
    for (int32_t i = 0; i < t->m; i++) {
        const Real d = dual_row_infeasibility(t, i);
        if (d == 0) {
            state[i] = DUAL_ROW_FEASIBLE;
            continue;
        }
        state[i] = DUAL_ROW_INFEASIBLE;
        merit[i] = dual_row_merit(t, i, d);
        keys[k] = merit[i];
        list[k++] = i;
    }
    sort_desc_int(k, keys, list);
    *list_len = k;
    work_counter_charge(counter, 4.0 * t->m + 5.0 * k);
}

template <typename Real>
void dual_partial_list_merge(const DualRowTest<Real> *t, int32_t *list, uint8_t *state, Real *merit,
                             Real *keys, int32_t *tmp, int32_t *list_len, WorkCounter *counter) {
    const int32_t m = t->m;
    // Fresh states and merits.
    for (int32_t i = 0; i < m; i++) {
        const Real d = dual_row_infeasibility(t, i);
        if (d == 0) {
            state[i] = DUAL_ROW_FEASIBLE;
            continue;
        }
        // INFEASIBLE is left alone because it identifies rows whose list entry may still be in
        // order. Other infeasible rows become LISTED, which here means "to be inserted".
        if (state[i] != DUAL_ROW_INFEASIBLE) state[i] = DUAL_ROW_LISTED;
        merit[i] = dual_row_merit(t, i, d);
    }
    // The surviving prefix: entries still in state 0 whose merits keep
    // the order.
    int32_t kept = 0;
    const int32_t old_len = *list_len;
    for (int32_t c = 0; c < old_len; c++) {
        const int32_t i = list[c];
        if (state[i] != DUAL_ROW_INFEASIBLE) continue;
        // An old entry that now beats the one kept before it would break the descending order, so
        // it joins the rows to insert. Merits 9, 7, 8, 5 keep 9, 7, 5 and send the row with 8
        // through the sort.
        if (kept > 0 && merit[i] > merit[list[kept - 1]]) {
            state[i] = DUAL_ROW_LISTED;
            continue;
        }
        list[kept++] = i;
    }
    // The rows to insert, sorted.
    int32_t added = 0;
    for (int32_t i = 0; i < m; i++) {
        if (state[i] != DUAL_ROW_LISTED) continue;
        // Resetting the state here leaves all rows of the merged list as INFEASIBLE, the only
        // state dual_choose_row accepts in partial mode.
        state[i] = DUAL_ROW_INFEASIBLE;
        keys[added] = merit[i];
        tmp[added++] = i;
    }
    sort_desc_int(added, keys, tmp);
    // Merge from the back; on equal merits the surviving entry stays in
    // front of the new one.
    int32_t a = kept - 1, b = added - 1, out = kept + added - 1;
    // Working from the back needs no second list, since the write position stays at or behind the
    // entries still to be read. Kept merits 9, 5 and new 7, 5 become 9, 7, old 5, new 5. The loop
    // may stop once the new rows are placed, because the remaining old ones are already where they
    // belong.
    while (b >= 0) {
        if (a >= 0 && merit[list[a]] < keys[b])
            list[out--] = list[a--];
        else
            list[out--] = tmp[b--];
    }
    *list_len = kept + added;
    work_counter_charge(counter, 5.0 * m + 2.0 * old_len + 6.0 * added);
}

// ---------------------------------------------------------------------------
// Weights.

template <typename Real>
void dual_se_update_weights(Real alpha, int32_t r, const SparseVectorT<Real> *column,
                            const SparseVectorT<Real> *update, Real *weight, Real wr,
                            WorkCounter *counter) {
    // A zero row norm gives nothing to update from, so the pivot row gets the floor weight and the
    // others stay as they are.
    if (wr == 0) {
        weight[r] = Real(1e-8);
        return;
    }
    // A tiny pivot is pushed out to 1e-8 with its sign kept, which bounds the quotients below.
    if (pricing_abs(alpha) < Real(1e-8)) alpha = alpha < 0 ? Real(-1e-8) : Real(1e-8);
    weight[r] = wr / (alpha * alpha);
    const Real floor = Real(1e-8);
    // The entering-column FTRAN leaves both vectors packed.
    const int32_t count = column->count > 0 ? column->count : 0;
    for (int32_t k = 0; k < count; k++) {
        const int32_t i = column->idx[k];
        if (i == r) continue;
        const Real rho = column->val[k] / alpha;
        // Steepest-edge recurrence for the squared norm of row i. update->val[k] must belong to
        // the same row as column->val[k], since both are read with one index. With wr = 4, alpha =
        // 2, entry 1, old weight 3 and update value 0.5, the row becomes 3 - 0.5 + 1 = 3.5.
        // Cancellation can take the result to zero or below, hence the floor.
        const Real w = weight[i] - 2 * rho * update->val[k] + rho * rho * wr;
        weight[i] = w > floor ? w : floor;
    }
    work_counter_charge(counter, 3.0 * count);
}

template <typename Real>
void dual_devex_update_weights(SimplexWork *work, WorkCounter *counter) {
    DualPricingT<Real> *dp = simplex_arrays<Real>(work)->dual_pricing;
    const int32_t m = work->lp.num_rows, n = work->lp.num_cols;
    const int32_t r = work->basis.leave_pos;
    Real *weight = dp->weight;
    // Once enough update work has piled up, the statistics fade to a quarter, so recent pivots
    // dominate the average. Each fading is counted, and the tenth forces a reset even when the
    // weights still look accurate.
    if (work->pricing.devex_work > 30.0 * m) {
        work->pricing.devex_work *= 0.25;
        work->pricing.devex_ratio_sum *= 0.25;
        work->pricing.devex_ratio_count = int32_t(0.25 * work->pricing.devex_ratio_count);
        work->pricing.devex_shrinks++;
    }
    const Real wr = Real(work->factor.rho_norm2);
    if (wr == 0) return;
    // Compares the carried weight with the norm actually computed for the pivot row. The larger
    // quotient is taken, so 8 against 2 and 2 against 8 both give 4, and a perfect match gives 1.
    // The increment below makes the count nonzero before the division.
    const double ratio = double(std::max(wr / weight[r], weight[r] / wr));
    work->pricing.devex_ratio_sum += ratio;
    work->pricing.devex_ratio_count++;
    if (work->pricing.devex_ratio_sum / work->pricing.devex_ratio_count > 5.0 || work->pricing.devex_shrinks > 9) {
        work->pricing.devex_work = 0;
        work->pricing.devex_ratio_sum = 0;
        work->pricing.devex_ratio_count = 0;
        work->pricing.devex_shrinks = 0;
        // A reset makes the currently nonbasic variables (negative status) the new reference set
        // and returns all weights to 1. It returns at once, so this pivot does not touch the new
        // weights.
        if (work->pricing.ref_framework != nullptr)
            for (int32_t j = 0; j < n + m; j++)
                work->pricing.ref_framework[j] = work->basis.status[j] < 0 ? 1 : 0;
        std::fill(weight, weight + m, Real(1));
        work_counter_charge(counter, double(n) + 2.0 * m);
        return;
    }
    const SparseVectorT<Real> *col = simplex_arrays<Real>(work)->ftran_col;
    const int32_t nnz = vector_nnz(col, m);
    work->pricing.devex_work += double(m / 50 + nnz);
    // A zero pivot cannot have been taken; the floor keeps the ratios finite.
    Real a = Real(work->factor.pivot_from_col) * Real(work->factor.pivot_from_col);
    if (a < Real(1e-16)) a = Real(1e-16);
    if (wr > a) weight[r] = wr / a;
    const Real scale = wr / a;
    for (int32_t k = 0; k < nnz; k++) {
        const int32_t i = col->count < 0 ? k : col->idx[k];
        if (i == r) continue;
        const Real v = col->val[k];
        // A weight is only raised, never lowered, until the next reset. Entry 3 with wr = 2 and a
        // squared pivot of 4 proposes 9 * 0.5 = 4.5, which replaces a weight of 2 but not one of
        // 6.
        const Real w = v * v * scale;
        if (w > weight[i]) weight[i] = w;
    }
    work_counter_charge(counter, 3.0 * nnz);
}

namespace {

// Weight i is the squared norm of row i of the basis inverse, found by a backward solve with the
// i-th unit vector. In marked mode a weight of 1e100 or more means "recompute me", and smaller
// ones are kept. Returns 1 if a limit cut the work short, else 0.
template <typename Real>
int exact_weights(SimplexWork *work, int32_t m, BasisFactorT<Real> *f, Real *weight,
                  SparseVectorT<Real> *v1, SparseVectorT<Real> *v2, bool marked,
                  WorkCounter *counter) {
    Env *env = pricing_env(work);
    for (int32_t i = 0; i < m; i++) {
        if (marked && weight[i] < Real(1e100)) continue;
        if (i % 100 == 0) {
            int lim = env != nullptr && counter != nullptr ? check_limits(env, counter) : 0;
            if (lim == 0) simplex_check_limits(work, counter, &lim);
            if (lim != 0) {
                work->status = lim;
                // The positions not reached get weight 1, so no marker value is left to be taken
                // for a real weight. After a stop at 200, positions 0 to 199 keep their results.
                for (int32_t k = i; k < m; k++)
                    if (!marked || weight[k] >= Real(1e100)) weight[k] = Real(1);
                work_counter_charge(counter, i);
                return 1;
            }
        }
        v1->count = 1;
        v1->idx[0] = i;
        v1->val[0] = Real(1);
        factor_btran(f, v1, v2, counter);
        Real s = 0;
        // A dense result is cleared while it is summed, because setting count to 0 afterwards
        // would not erase the buffer.
        if (v2->count < 0) {
            for (int32_t k = 0; k < m; k++) {
                s += v2->val[k] * v2->val[k];
                v2->val[k] = 0;
            }
        } else {
            for (int32_t k = 0; k < v2->count; k++) s += v2->val[k] * v2->val[k];
        }
        v2->count = 0;
        v1->count = 0;
        weight[i] = s;
    }
    work_counter_charge(counter, m);
    return 0;
}

}  // namespace

template <typename Real>
int dual_se_exact_weights(SimplexWork *work, int32_t m, BasisFactorT<Real> *f, Real *weight,
                          SparseVectorT<Real> *v1, SparseVectorT<Real> *v2, WorkCounter *counter) {
    return exact_weights(work, m, f, weight, v1, v2, false, counter);
}

template <typename Real>
int dual_se_exact_weights_marked(SimplexWork *work, int32_t m, BasisFactorT<Real> *f, Real *weight,
                                 SparseVectorT<Real> *v1, SparseVectorT<Real> *v2,
                                 WorkCounter *counter) {
    return exact_weights(work, m, f, weight, v1, v2, true, counter);
}

// ---------------------------------------------------------------------------
// Refresh, step, row choice.

template <typename Real>
int dual_pricing_refresh(SimplexWork *work, int *recomputed, WorkCounter *counter) {
    *recomputed = 0;
    DualPricingT<Real> *dp = simplex_arrays<Real>(work)->dual_pricing;
    BasisFactorT<Real> *f = simplex_arrays<Real>(work)->lu;
    // The full path is needed when no pivot has been applied since the factorization, when a
    // clean-up pass wants fresh values, or when a mode switch is pending, as only
    // refresh_recompute performs the switch. In all other cases the last pivot is applied to the
    // existing values.
    if (f->updates == 0 || work->run.clean_pass != 0 || dp->mode == DUAL_PRICING_SWITCH)
        return refresh_recompute(work, dp, recomputed, counter);
    refresh_update(work, dp, counter);
    return 0;
}

template <typename Real>
int dual_pricing_step(SimplexWork *work, WorkCounter *counter) {
    DualPricingT<Real> *dp = simplex_arrays<Real>(work)->dual_pricing;
    int recomputed = 0;
    KSM_TRY(dual_pricing_refresh<Real>(work, &recomputed, counter));
    // A limit reached while the refresh computed the pricing weights stops
    // it before the candidate list is built; the stale, possibly empty,
    // list says nothing about optimality or unboundedness, so the limit
    // status stands and the run ends.
    if (limit_status(work->status)) return 0;

    // An empty partial list: nothing left to choose from.
    if (dp->mode != DUAL_PRICING_FULL && dp->infeasible_count == 0) {
        // The call may start a clean-up pass by setting clean_pass to 1. The second refresh then
        // recomputes everything, and an empty list after that is reported once more.
        dual_no_leaving_row(work);
        if (work->run.clean_pass == 1) {
            KSM_TRY(dual_pricing_refresh<Real>(work, &recomputed, counter));
            if (dp->mode == DUAL_PRICING_PARTIAL && dp->infeasible_count == 0) {
                dual_no_leaving_row(work);
                if (work->run.clean_pass == 1 && work->run.shift_state == 0) {
                    // A second clean-up pass with no cost shifts in place would repeat the same
                    // work, so it is turned into a request for a confirming refactorization.
                    work->run.clean_pass = 0;
                    work->factor.refactor_request = REFACTOR_OPTIMAL;
                }
            }
        }
    }
    // The sums below describe a freshly solved basis. After a mere update there is none, and a
    // pending refactorization will replace the present one.
    if (recomputed == 0 || work->factor.refactor_request != 0) return 0;

    // Objective and infeasibility sums at the fresh basic solution.
    const int32_t m = work->lp.num_rows, n = work->lp.num_cols;
    const bool phase = artificial_phase(work);
    const Real *xb = simplex_arrays<Real>(work)->xb;
    const Real *dj = simplex_arrays<Real>(work)->dj;
    const bool shifted = work->run.shift_state != 0;
    Real sum = 0, art = 0;
    double infeas = 0;
    for (int32_t j = 0; j < n + m; j++) {
        const int32_t s = work->basis.status[j];
        Real v;
        if (s == NONBASIC_WIDE_UPPER || s == NONBASIC_AT_UPPER)
            v = Real(work->lp.ub[j]);
        else if (s == NONBASIC_WIDE_LOWER || s == NONBASIC_AT_LOWER)
            v = Real(work->lp.lb[j]);
        else if (s < 0)
            v = 0;
        else
            v = xb[s];
        Real cost = work->lp.obj != nullptr ? Real(work->lp.obj[j]) : Real(0);
        if (shifted) cost += dp->cost_shift[j];
        sum += cost * v;
        if (s >= 0) {
            const double x = double(v);
            if (work->lp.lb[j] - x > work->run.feas_tol)
                infeas += work->lp.lb[j] - x;
            else if (work->lp.ub[j] < work->lp.inf_bound && x - work->lp.ub[j] > work->run.feas_tol)
                infeas += x - work->lp.ub[j];
        } else if (phase && dj != nullptr) {
            // Collects reduced costs of variables resting at a bound that is really infinite. A
            // value above the tolerance there means the true problem is still dual infeasible, and
            // the total becomes dual_infeas_sum.
            if (s == NONBASIC_AT_UPPER && work->lp.ub[j] >= work->lp.inf_bound &&
                dj[j] > Real(work->run.opt_tol))
                art += dj[j];
            else if (work->pwl_work != nullptr && j < n && s == NONBASIC_AT_LOWER &&
                     work->lp.lb[j] <= -work->lp.inf_bound && dj[j] > Real(work->run.opt_tol))
                art += dj[j];
        }
    }
    work->pricing.primal_infeas_sum = infeas;
    double ops = double(n + m) * (shifted ? 3.0 : 2.0);
    if (work->pwl_work != nullptr) ops += n;
    if (work->basis.push_count != 0 && dj != nullptr) {
        // The dual objective while the warm start pushes variables out.
        sum = 0;
        // Replaces the primal sum with one built from the nonbasic bounds and the row duals, read
        // from the logicals' entries at n + i. Basic variables add nothing.
        for (int32_t j = 0; j < n; j++) {
            const int32_t s = work->basis.status[j];
            if (s == NONBASIC_WIDE_UPPER || s == NONBASIC_AT_UPPER)
                sum -= dj[j] * Real(work->lp.ub[j]);
            else if (s == NONBASIC_WIDE_LOWER || s == NONBASIC_AT_LOWER)
                sum -= dj[j] * Real(work->lp.lb[j]);
        }
        for (int32_t i = 0; i < m; i++) sum -= Real(work->lp.rhs[i]) * dj[n + i];
        ops += 2.0 * (n + m);
    }
    work_counter_charge(counter, ops);
    work->pricing.dual_infeas_sum = double(art);
    if (!phase) lp_stats_record(&work->stats.feasibility_loss, double(art));

    double s_total = double(sum) + work->run.shift_offset;
    if (work->pwl_work != nullptr) s_total += pricing_pwl_offset(work);
    // The sums are in scaled units: a total of 200 with scale 10 and constant 5 gives an objective
    // of 25.
    double obj_t = s_total / work->lp.obj_scale + work->lp.obj_con;
    if (work->run.objective_tracked != 0) {
        // Measures how far the carried objective has drifted from the fresh one, relative to at
        // least 1: 99.9 against 100 gives 0.001.
        const double err = std::fabs(obj_t - work->run.objective) / std::max(1.0, std::fabs(obj_t));
        work->run.objective_error_max = std::max(work->run.objective_error_max, err);
        lp_stats_record(&work->stats.objective_error, err);
    }
    // An objective from a push or from the artificial phase is not comparable with the next one,
    // so the next recompute then skips the error measurement.
    work->run.objective_tracked = (work->basis.push_count == 0 && !phase) ? 1 : 0;
    work->run.objective = obj_t;
    work->run.objective_drift = 0;
    work->run.objective_eps = std::max(work->run.objective_eps, 1e-13);
    // A lower objective always replaces the bound. A higher one is accepted only without pushes,
    // artificial bounds, parked variables or a shift_state above 1, since otherwise it does not
    // belong to the plain problem.
    if (obj_t < work->run.obj_bound) {
        work->run.obj_bound = obj_t;
    } else if (work->basis.push_count == 0 && !phase && work->run.shift_state <= 1 &&
               work->basis.parked_count == 0 && obj_t > work->run.obj_bound) {
        work->run.obj_bound = obj_t;
        if (work->run.rc_fixing != 0 && work->extended == 0) {
            pricing_reduced_cost_fixing(work, counter);
            obj_t = work->run.objective;
        }
    }
    pricing_check_cutoff(work, obj_t);
    return 0;
}

template <typename Real>
void dual_choose_row(SimplexWork *work, WorkCounter *counter) {
    DualPricingT<Real> *dp = simplex_arrays<Real>(work)->dual_pricing;
    const int32_t m = work->lp.num_rows;
    uint8_t *state = work->pricing.row_state;
    // Stays at -1 unless a row is found, so a caller sees "no choice" on every early return below.
    work->basis.leave_pos = -1;

    // Variables the warm start pushes out of the basis.
    if (work->basis.push_count >= 1) {
        // The push list is worked from its end. A variable that has already left the basis, or
        // whose reduced cost is zero, is taken off, and the call ends without a row; the next call
        // looks at the one before it.
        const int32_t v = work->basis.push_list[work->basis.push_count - 1];
        const Real *dj = simplex_arrays<Real>(work)->dj;
        const int32_t s = work->basis.status[v];
        if (s >= 0 && dj != nullptr && dj[v] != 0) {
            work->basis.leave_pos = s;
            return;
        }
        if (work->basis.push_count == 1) {
            // The count goes to -1 instead of 0: this branch stays closed, yet dual_pricing_step
            // still sees a nonzero count and uses the dual objective.
            work->basis.push_count = -1;
            work->factor.refactor_request = REFACTOR_CHEAPER;
        } else {
            work->basis.push_count--;
        }
        return;
    }

    if (dp->mode == DUAL_PRICING_FULL) {
        // Full pricing: compact the list, take its best entry.
        Real thr = dp->threshold;
        int32_t kept = 0, best = -1;
        Real best_merit = 0;
        const int32_t len = dp->list_count;
        for (int32_t c = 0; c < len; c++) {
            const int32_t i = dp->list[c];
            const uint8_t s = state[i];
            // Entries fall into three groups. States above 4 are dropped unchanged, 2 to 4 are
            // dropped as feasible, and the rest stay only if their merit reaches the threshold.
            // The list therefore sheds its stale rows here and not during the update.
            if (s > 4) continue;
            if (s >= 2) {
                state[i] = DUAL_ROW_FEASIBLE;
                continue;
            }
            if (dp->merit[i] < thr) {
                state[i] = DUAL_ROW_INFEASIBLE;
                continue;
            }
            state[i] = DUAL_ROW_LISTED;
            dp->list[kept++] = i;
            // With a positive threshold the half test always holds at this point; with a threshold
            // of 0 it keeps rows of zero merit from being chosen.
            if (dp->merit[i] > thr / 2 && (best < 0 || dp->merit[i] > best_merit)) {
                best = i;
                best_merit = dp->merit[i];
            }
        }
        dp->list_count = kept;
        double ops = 2.0 * len;
        if (best < 0) {
            // Rescan the unlisted infeasible rows with a tenfold lower bar.
            thr *= Real(0.1);
            // best follows the largest merit even below the lowered bar, so a leaving row is found
            // whenever an unlisted infeasible row has a positive merit.
            for (int32_t i = 0; i < m; i++) {
                if (state[i] != DUAL_ROW_INFEASIBLE) continue;
                const Real mi = dp->merit[i];
                if (mi > 0 && (best < 0 || mi > best_merit)) {
                    best = i;
                    best_merit = mi;
                }
                if (mi >= thr) {
                    state[i] = DUAL_ROW_LISTED;
                    dp->list[dp->list_count++] = i;
                }
            }
            // No row reached the lowered bar. The best one then becomes the whole list and its
            // merit the new threshold; with no candidate at all, 1e-13 lets nearly any future
            // infeasibility in.
            if (dp->list_count == 0) {
                if (best >= 0) {
                    state[best] = DUAL_ROW_LISTED;
                    dp->list[dp->list_count++] = best;
                    thr = best_merit;
                } else {
                    thr = Real(1e-13);
                }
            }
            dp->threshold = thr;
            ops += 2.0 * m;
        }
        work->basis.leave_pos = best;
        work_counter_charge(counter, ops);
        return;
    }

    // Partial pricing: the next listed row still in state 0.
    const int32_t len = dp->infeasible_count;
    // The search resumes behind the last row handed out, so rows already passed are not offered
    // again until the list is rebuilt or merged.
    const int32_t start = std::max(0, work->pricing.partial_pos);
    for (int32_t pos = start; pos < len; pos++) {
        const int32_t i = dp->list[pos];
        if (state[i] == DUAL_ROW_INFEASIBLE) {
            work->basis.leave_pos = i;
            work->pricing.partial_pos = pos + 1;
            work_counter_charge(counter, 2.0 * (pos + 1 - start));
            return;
        }
    }
    work_counter_charge(counter, 2.0 * std::max(0, len - start));
    // A result of 0 means a refactorization was requested, and leave_pos stays at -1. After a
    // merge the list starts over, its first entry has the best merit, and it can be taken without
    // a state test.
    if (partial_list_exhausted(work, dp, counter) == 0) return;
    if (dp->infeasible_count == 0) {
        dual_no_leaving_row(work);
        return;
    }
    work->basis.leave_pos = dp->list[0];
    work->pricing.partial_pos = 1;
}

// ---------------------------------------------------------------------------
// Pivot row through the full row-wise copy.

template <typename Real>
void pivot_row_by_rows(double tol, int dense, SimplexWork *work, const int64_t *row_start,
                       const int32_t *row_len, const int32_t *row_col, const double *row_val,
                       const SparseVectorT<Real> *rho, SparseVectorT<Real> *out,
                       double *work_estimate) {
    // Forms rho times the matrix by adding up the rows where rho is nonzero, then places rho
    // itself in the logical part at n + i. The cost follows the nonzeros of rho rather than the
    // number of columns. The work goes back through work_estimate and is not charged to a counter
    // here.
    const int32_t m = work->lp.num_rows, n = work->lp.num_cols;
    double ops = 0;
    if (dense != 0 || rho->count < 0) {
        // A dense rho always gives a dense row.
        Real *y = out->val;
        // Clearing happens only if out arrives empty. With any other count the rows are added onto
        // what the buffer already holds.
        if (out->count == 0) {
            std::fill(y, y + n + m, Real(0));
            ops += double(n + m);
        }
        double entries = 0;
        auto add_row = [&](int32_t i, Real ri) {
            const int64_t beg = row_start[i];
            const int64_t end = beg + row_len[i];
            for (int64_t e = beg; e < end; e++) y[row_col[e]] += ri * Real(row_val[e]);
            entries += double(end - beg);
        };
        if (rho->count < 0) {
            for (int32_t i = 0; i < m; i++) {
                const Real ri = rho->val[i];
                if (pricing_abs(ri) > Real(tol)) add_row(i, ri);
                // The logical entry is stored even when rho is within the tolerance and its matrix
                // row was skipped.
                y[n + i] = ri;
            }
            ops += 3.0 * m + 2.0 * entries + m;
        } else {
            const int32_t k = rho->count;
            for (int32_t c = 0; c < k; c++) {
                add_row(rho->idx[c], rho->val[c]);
                y[n + rho->idx[c]] = rho->val[c];
            }
            ops += 3.0 * k + 2.0 * entries + 2.5 * k;
        }
        out->count = -1;
        if (work_estimate != nullptr) *work_estimate = ops;
        return;
    }

    // Sparse: accumulate in the dense scratch, first touches overwrite.
    Real *acc = simplex_arrays<Real>(work)->dense_b;
    // marks must be all zero on entry, or a first touch would add to an old value in acc. The loop
    // over the touched columns restores that state for the next call.
    int32_t *marks = work->marks;
    const int32_t k = rho->count;
    int32_t touched = 0;
    double entries = 0;
    for (int32_t c = 0; c < k; c++) {
        const int32_t i = rho->idx[c];
        const Real ri = rho->val[c];
        const int64_t beg = row_start[i];
        const int64_t end = beg + row_len[i];
        for (int64_t e = beg; e < end; e++) {
            const int32_t j = row_col[e];
            if (marks[j] == 0) {
                marks[j] = 1;
                acc[j] = ri * Real(row_val[e]);
                out->idx[touched++] = j;
            } else {
                acc[j] += ri * Real(row_val[e]);
            }
        }
        entries += double(end - beg);
    }
    int32_t w = 0;
    for (int32_t t = 0; t < touched; t++) {
        const int32_t j = out->idx[t];
        marks[j] = 0;
        // Entries that cancel are dropped here: 2 * 3 + (-1) * 6 leaves 0. The surviving indices
        // overwrite the touched list in place, since w never passes t, and they keep the order of
        // first touch rather than column order.
        if (pricing_abs(acc[j]) > Real(tol)) {
            out->idx[w] = j;
            out->val[w] = acc[j];
            w++;
        }
    }
    // Logicals are appended without a tolerance test, so idx and val need room for the surviving
    // columns plus the nonzeros of rho.
    for (int32_t c = 0; c < k; c++) {
        out->idx[w] = n + rho->idx[c];
        out->val[w] = rho->val[c];
        w++;
    }
    out->count = w;
    ops = 5.0 * k + 2.5 * entries + 3.0 * touched + 2.0 * k;
    if (work_estimate != nullptr) *work_estimate = ops;
}

// ---------------------------------------------------------------------------
// Instantiations.

#define DUAL_PRICING_INSTANTIATE(Real)                                                             \
    template int dual_pricing_arrays_alloc<Real>(SimplexWork *);                                   \
    template int dual_pricing_step<Real>(SimplexWork *, WorkCounter *);                            \
    template int dual_pricing_refresh<Real>(SimplexWork *, int *, WorkCounter *);                  \
    template void dual_choose_row<Real>(SimplexWork *, WorkCounter *);                             \
    template DualRowTest<Real> dual_row_test_setup<Real>(SimplexWork *,                            \
                                                         const DualPricingT<Real> *);              \
    template void dual_partial_list_build<Real>(const DualRowTest<Real> *, int32_t *, uint8_t *,   \
                                                Real *, Real *, int32_t *, WorkCounter *);         \
    template void dual_partial_list_merge<Real>(const DualRowTest<Real> *, int32_t *, uint8_t *,   \
                                                Real *, Real *, int32_t *, int32_t *,              \
                                                WorkCounter *);                                    \
    template void dual_se_update_weights<Real>(Real, int32_t, const SparseVectorT<Real> *,         \
                                               const SparseVectorT<Real> *, Real *, Real,          \
                                               WorkCounter *);                                     \
    template void dual_devex_update_weights<Real>(SimplexWork *, WorkCounter *);                   \
    template int dual_se_exact_weights<Real>(SimplexWork *, int32_t, BasisFactorT<Real> *, Real *, \
                                             SparseVectorT<Real> *, SparseVectorT<Real> *,         \
                                             WorkCounter *);                                       \
    template int dual_se_exact_weights_marked<Real>(SimplexWork *, int32_t, BasisFactorT<Real> *,  \
                                                    Real *, SparseVectorT<Real> *,                 \
                                                    SparseVectorT<Real> *, WorkCounter *);         \
    template void pivot_row_by_rows<Real>(                                                         \
        double, int, SimplexWork *, const int64_t *, const int32_t *, const int32_t *,             \
        const double *, const SparseVectorT<Real> *, SparseVectorT<Real> *, double *);

// The template bodies are defined in this source, so both precisions must be instantiated here for
// other sources to link. The helpers in the unnamed namespace are generated implicitly through
// them.
DUAL_PRICING_INSTANTIATE(double)
DUAL_PRICING_INSTANTIATE(long double)
