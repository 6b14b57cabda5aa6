// Driver of the primal simplex: runs a loaded workspace from its start-up
// to a final status, with the refactorization decision, the choice of the
// pricing rule, the optimality check and the progress line between the
// iterations.
#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/work.h"
#include "simplex/basis_install.h"
#include "simplex/basis_products.h"
#include "simplex/extended_real.h"
#include "simplex/fractional_basis.h"
#include "simplex/precision_dispatch.h"
#include "simplex/primal_simplex.h"
#include "simplex/refactor_control.h"
#include "simplex/run_outcome.h"
#include "simplex/simplex_solve.h"

namespace {

// Returns null for a workspace without a model, so callers test the result before they read a
// parameter through it.
Env *driver_env(const SimplexWork *work) {
    return work->model != nullptr ? work->model->env : nullptr;
}

// After a fresh factorization: position data follow the renumbered header.
template <typename Real>
void sync_after_factor(SimplexWork *work, WorkCounter *counter) {
    // Bookkeeping that goes stale when a factorization reorders the positions. ranges and
    // row_state are indexed by position, not by variable, so both are read again through head.
    PrimalPricing *pp = work->pricing.primal_pricing;
    Real *ranges = primal_pricing_arrays<Real>(pp)->ranges;
    const int32_t m = work->lp.num_rows;
    const int32_t *head = simplex_arrays<Real>(work)->lu->head;
    const double inf = work->lp.inf_bound;
    for (int32_t p = 0; p < m; p++) {
        const int32_t v = head[p];
        ranges[p] = primal_position_range(work, v);
        // 'F' marks a position whose basic variable has no finite lower bound. Its xb is then the
        // value itself, and the infeasibility sum of primal_log_progress skips it.
        if (work->lp.lb[v] <= -inf) work->pricing.row_state[p] = 'F';
    }
    pp->iters_since_factor = 0;
    pp->duals_state = 0;
    // Reduced costs in state 2 drop to state 1 and remain usable in part; those in any other state
    // are discarded.
    pp->dj_state = pp->dj_state == 2 ? 1 : 0;
    pp->factor_count_seen = work->factor.factor_count;
    const double now = counter != nullptr ? counter->work : 0.0;
    const double cost = now - work->factor.factor_work_mark;
    // The cost estimate is a running mean that halves the weight of older factorizations: an
    // estimate of 100 followed by a cost of 200 gives 150. The first positive cost is taken as it
    // is.
    work->factor.factor_work_cost = work->factor.factor_work_cost > 0 ? 0.5 * (work->factor.factor_work_cost + cost) : cost;
    work->factor.factor_work_mark = now;
}

// Times per run that the parked free columns are offered again before
// phase 1 calls the model infeasible.
constexpr int32_t MAX_PARKED_FREE_RELEASES = 3;

// Returns the free columns parked by the iteration to the pricing (those
// with entries or a cost beyond the tolerance).
void release_parked_free(SimplexWork *work) {
    // Used on the arrival in phase 2 and as a last resort before a model is called infeasible. An
    // empty column with a cost within opt_tol stays parked, since it can change neither the rows
    // nor, noticeably, the objective.
    PrimalPricing *pp = work->pricing.primal_pricing;
    pp->parked_free_count = 0;
    const int32_t n = work->lp.num_cols;
    for (int32_t j = 0; j < n; j++) {
        if (work->basis.status[j] != NONBASIC_WIDE_FREE) continue;
        if (work->lp.col_len[j] > 0 || std::fabs(work->lp.obj[j]) > work->run.opt_tol)
            work->basis.status[j] = NONBASIC_FREE;
    }
    // Compacts parked_list in place and drops the entries whose status is no longer a parked one.
    // kept cannot overtake k, so no entry is overwritten before it is read.
    int32_t kept = 0;
    for (int32_t k = 0; k < work->basis.parked_count; k++) {
        const int32_t v = work->basis.parked_list[k];
        if (work->basis.status[v] <= NONBASIC_WIDE_LOWER) work->basis.parked_list[kept++] = v;
    }
    work->basis.parked_count = kept;
}

}  // namespace

// Value of a variable in model terms, whatever its status. A status of zero or more is the basis
// position itself; negative codes tell where a nonbasic variable rests.
template <typename Real>
Real primal_var_value(const SimplexWork *work, int32_t j) {
    const int32_t st = work->basis.status[j];
    const double inf = work->lp.inf_bound;
    if (st >= 0) {
        const double lb = work->lp.lb[j];
        // xb holds the distance from a finite lower bound, so the bound is added back: a bound of
        // 2 and an xb of 3 give 5. Without a finite bound xb is already the value.
        return simplex_arrays<Real>(work)->xb[st] + (lb > -inf ? lb : 0.0);
    }
    switch (st) {
        case NONBASIC_AT_LOWER:
        case NONBASIC_WIDE_LOWER:
        case NONBASIC_ASIDE_LOWER:
        case -10:
            return work->lp.lb[j] > -inf ? work->lp.lb[j] : 0.0;
        case NONBASIC_AT_UPPER:
        case NONBASIC_WIDE_UPPER:
        case NONBASIC_ASIDE_UPPER:
            return work->lp.ub[j] < inf ? work->lp.ub[j] : 0.0;
        default:
            break;
    }
    // Statuses not tied to a bound are looked up in the superbasic list by a linear search; a
    // variable that is not listed there counts as 0.
    for (int32_t k = 0; k < work->basis.superbasic_count; k++)
        if (work->basis.superbasic_idx[k] == j) return work->basis.superbasic_val[k];
    return 0.0;
}

// Sums in Real and rounds to double only at the end, so an extended run keeps its precision
// through the cancellations.
template <typename Real>
double primal_objective_sum(const SimplexWork *work, int with_shift) {
    Real s = 0;
    for (int32_t j = 0; j < work->lp.num_cols; j++) {
        const double c = work->lp.obj[j];
        if (c != 0.0) s += c * primal_var_value<Real>(work, j);
    }
    if (with_shift) s += work->run.shift_offset;
    // The shift is added before the unscaling and the constant after it, so the shift is in scaled
    // units and obj_con is not. A sum of 10, a scale of 2 and a constant of 1 give 6. A scale of
    // zero means no scaling.
    if (work->lp.obj_scale != 0.0) s /= work->lp.obj_scale;
    return static_cast<double>(s + work->lp.obj_con);
}

// Picks the precision the workspace currently runs in; the arrays exist per precision, so the
// template argument must agree with work->extended.
double primal_objective(const SimplexWork *work, int with_shift) {
    return work->extended != 0 ? primal_objective_sum<long double>(work, with_shift)
                               : primal_objective_sum<double>(work, with_shift);
}

template <typename Real>
void primal_clear_shifts(SimplexWork *work) {
    Real *shift_vec = primal_pricing_arrays<Real>(work->pricing.primal_pricing)->shift_vec;
    // The bound is inclusive: shift_vec has num_rows + 1 entries, one more than there are rows.
    for (int32_t i = 0; i <= work->lp.num_rows; i++) shift_vec[i] = 0;
    work->run.shift_offset = 0.0;
    work->run.shift_state = 0;
}

void primal_clear_shifts_active(SimplexWork *work) {
    if (work->extended != 0)
        primal_clear_shifts<long double>(work);
    else
        primal_clear_shifts<double>(work);
}

// Decides whether the basis needs a new factor, has it installed and brings the position data in
// line. Numerical failure is reported through work->status with a return of 0, a limit or refused
// basis through *outcome, so the caller must look at both.
template <typename Real>
int primal_refactor(SimplexWork *work, WorkCounter *counter, SimplexRunOutcome *outcome,
                    int *final_status) {
    BasisFactorT<Real> *f = simplex_arrays<Real>(work)->lu;
    const int32_t m = work->lp.num_rows;
    // A request that is already pending keeps its reason; the cost tests below run only when
    // nobody has asked yet.
    if (work->factor.refactor_request == 0) {
        const double l = static_cast<double>(f->l_size), u = static_cast<double>(f->u_size);
        // Fill of the factor beyond a nominal 1.5 entries per row. With m = 100, l = 200 and u =
        // 150 it is 200, and its square, 40000, stands for the cost of factoring anew. The updates
        // are then too dear once 1.5 * update_work + 2 * eta_nnz exceeds 400, provided the other
        // term of the minimum is larger.
        const double fill = l + u - 1.5 * m;
        if (f->updates >= f->update_limit) {
            work->factor.refactor_request = REFACTOR_LIMIT;
        } else if (f->updates >= work->factor.refactor_min_updates &&
                   (1.5 * f->update_work + 2.0 * f->eta_nnz) * m -
                           std::min(4.0 * m * m * work->factor.refactor_min_updates, fill * fill) >
                       0) {
            // This test on measured work is made only at 9, 19, 29 and so on updates. With 1000
            // nonzeros and an average factor cost of 5000 it asks for a new factor after more than
            // 140000 units of work since the mark.
            work->factor.refactor_request = REFACTOR_CHEAPER;
        } else if (f->updates % 10 == 9 && work->factor.factor_work_cost > 0 && counter != nullptr &&
                   counter->work - work->factor.factor_work_mark >
                       100.0 * work->lp.nnz + 8.0 * work->factor.factor_work_cost) {
            work->factor.refactor_request = REFACTOR_CHEAPER;
        }
    }
    const int32_t before = work->factor.factor_count;
    int32_t installed = BASIS_INSTALL_DONE;
    KSM_TRY(basis_install_repeat<Real>(work, counter, &installed));
    if (installed == BASIS_INSTALL_NUMERIC) {
        work->status = KSM_NUMERIC;
        return 0;
    }
    // A limit or a refused starting basis ends the run.
    if (installed != BASIS_INSTALL_DONE) {
        simplex_install_end(installed, outcome, final_status);
        return 0;
    }
    PrimalPricing *pp = work->pricing.primal_pricing;
    // A changed factor_count shows that the basis really was factored again; a request still
    // standing is treated alike. Otherwise the positions are unchanged and only reduced costs in
    // state 2 are downgraded.
    if (work->factor.factor_count != before || work->factor.refactor_request != 0) {
        sync_after_factor<Real>(work, counter);
    } else if (pp->dj_state == 2) {
        pp->dj_state = 1;
    }
    return 0;
}

// Chooses the pricing rule after a refactorization and schedules the optimality check. The sign of
// refresh_period is the signal: primal_simplex_steps checks optimality on a fresh factor only
// while the period is zero or negative.
template <typename Real>
int primal_select_pricing(Env *env, SimplexWork *work, WorkCounter *counter) {
    (void)env;
    (void)counter;
    PrimalPricing *pp = work->pricing.primal_pricing;
    BasisFactorT<Real> *f = simplex_arrays<Real>(work)->lu;
    const int32_t m = work->lp.num_rows, n = work->lp.num_cols;
    // The sign left by the previous call is removed first, so each call decides anew whether a
    // check is due.
    int32_t per = pp->refresh_period;
    if (per < 0) per = -per;
    pp->refresh_period = per;
    const int old_rule = work->pricing.pricing_rule;
    int rule = old_rule;
    const int req = work->factor.refactor_request;
    // A rule fixed by the parameter is not applied while superbasics exist; the current rule stays
    // until they are gone.
    if (pp->pricing_param >= 0 && pp->pricing_param != old_rule && work->basis.superbasic_count == 0) {
        rule = pp->pricing_param;
    } else if (per != 0) {
        // With a period of 5 the check falls on factorizations 1, 6, 11 and so on, besides those
        // caused by the listed requests.
        if (req == REFACTOR_FIRST || (req >= REFACTOR_PARTIAL && req <= REFACTOR_CHECK) ||
            work->factor.factor_count % per == 1)
            pp->refresh_period = -per;
    }
    // Automatic choice. The tests on m, iterations and degen_mark_iter also keep the divisions
    // below away from zero. Rule 1 is final here: once it is in force this block is no longer
    // entered.
    if (pp->pricing_param < 0 && work->stats.iterations != 0 && work->basis.superbasic_count == 0 &&
        !(req >= REFACTOR_PARTIAL && req <= REFACTOR_CHECK) &&
        work->stats.iterations != pp->degen_mark_iter && old_rule != 1 && per == 0 && m > 0) {
        // h grows with the iterations per row and column, the work per update, the shifts and the
        // rate of degenerate steps since the mark. A large h speaks for a costlier rule.
        double h = work->stats.iterations / (n + m) + 1.2 * f->avg_update_work / m +
                   0.6 * (std::floor(work->run.shift_state / 2.0) +
                          (pp->degen_count - pp->degen_mark) /
                              (work->stats.iterations - pp->degen_mark_iter)) +
                   0.3;
        if (pp->pricing_stage == 1 && work->ratio.pw_ratio) h *= 0.5;
        const double e = f->avg_update_work;
        // D estimates the density of the factor and is held at 1 or more because it is a divisor.
        // With m = 100, u_size = 300 and l_size = 50 it is 250; for n = 1000 rule 2 then needs 1.2
        // * h above 25.
        const double D = std::max(1.0, static_cast<double>(f->u_size - 2 * m + 3 * f->l_size));
        if (work->factor.numeric_trouble > 0 || 2.0 * h > pp->size_measure / (e + 1.0) + 1.0 + 9.0 * n / D)
            rule = 1;
        else if (old_rule == 0 && 1.2 * h > 6.0 * n / D + 1.0)
            rule = 2;
    }
    // Weights, duals and reduced costs belong to the old rule, so all three are invalidated
    // together; the next pass computes them again.
    if (rule != old_rule) {
        work->pricing.pricing_rule = rule;
        work->ratio.pw_ratio = 0;
        primal_reset_weights<Real>(work);
        pp->duals_state = 0;
        pp->dj_state = 0;
        work_counter_charge(counter, 3.0 * (n + m));
    }
    return 0;
}

// Returns 1 when work->status holds a verdict that ends the loop, and 0 to go on. A 0 often comes
// with a refactor_request, which sends the loop back through primal_refactor so that the same
// question is asked again on better data.
template <typename Real>
int primal_check_optimality(SimplexWork *work, WorkCounter *counter) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    PrimalPricingArrays<Real> *pa = primal_pricing_arrays<Real>(pp);
    Env *env = driver_env(work);
    const bool phase1 = pp->infeas_count > 0;
    const double T = primal_threshold(work);

    // Fresh duals.
    pp->duals_state = 0;
    if (work->pricing.pricing_rule != 0)
        primal_compute_duals_norm<Real>(work, counter);
    else
        primal_compute_duals<Real>(work, counter);

    // Repeated inaccuracy.
    if (!phase1 && pp->dual_inaccuracy_count >= 3) {
        if (work->run.opt_tol < 0.001) {
            work->run.opt_tol *= 10.0;
            pp->dual_inaccuracy_count = 0;
        } else if (work->extended == 0 && env != nullptr && env->pv.Quad == -1) {
            work->status = SIMPLEX_STATUS_RESTORE;
            return 1;
        }
    }

    // All reduced costs.
    if (work->pricing.pricing_rule != 0) {
        // Phase 1 prices pure infeasibility unless it is composite; then the true costs take part
        // as well.
        const bool with_costs = !phase1 || pp->composite_phase1 != 0;
        primal_recompute_reduced_costs<Real>(work, with_costs ? 1 : 0, work->basis.status, T,
                                       simplex_arrays<Real>(work)->dj, pa->duals, &work->pricing.dual_infeas_count,
                                       &work->pricing.dual_infeas_sum, &pp->dual_infeas_max, counter);
        pp->dj_state = 1;
        pp->cand_count = 0;  // the candidate list is rebuilt from the fresh reduced costs
    } else {
        primal_reset_partial<Real>(work, counter);
    }

    // Late in a run that went back and forth between the methods, a
    // tiny remaining dual infeasibility is accepted.
    if (work->run.primdual_switch >= 11 && work->run.shift_state == 0 && env != nullptr) {
        // With OptimalityTol at 1e-6 the limit is 1e-5 from the 11th switch and 1e-4 from the
        // 21st. A largest violation of 5e-6 then passes, and opt_tol is set just above it so that
        // later pricing agrees with the verdict.
        const double F = env->pv.OptimalityTol * (work->run.primdual_switch >= 21 ? 100.0 : 10.0);
        if (std::min(1e-4, F) > pp->dual_infeas_max) {
            work->run.opt_tol = pp->dual_infeas_max + 1e-10;
            work->pricing.dual_infeas_count = 0;
            work->pricing.dual_infeas_sum = 0.0;
            pp->dual_infeas_max = 0.0;
        }
    }

    // Accuracy sample of the basic reduced costs.
    const int req = work->factor.refactor_request;
    // Sampled on factorizations 4, 9, 14 and so on, when a final answer is being confirmed, and on
    // each check after a first bad sample. Phase 1 is left out.
    if (!phase1 &&
        (work->factor.factor_count % 5 == 4 || req == REFACTOR_OPTIMAL || req == REFACTOR_RAY ||
         req == REFACTOR_UNBOUNDED || pp->dual_inaccuracy_count > 0)) {
        const double r = primal_basic_dual_residual<Real>(work, counter);
        // The residual counts only if it exceeds opt_tol and also matters against the dual
        // infeasibility sum. The count takes effect at the next check.
        if (r > 1e-4 * work->pricing.dual_infeas_sum && r > work->run.opt_tol) pp->dual_inaccuracy_count += 1;
    }

    // Dual infeasibilities or superbasics left: go on.
    if (work->pricing.dual_infeas_count != 0 || work->basis.superbasic_count != 0) return 0;

    // Bound shifts are removed before anything is declared.
    if (work->run.shift_state != 0) {
        // Shifts may be dropped without recomputing only late in a run and only if each is within
        // 1e-10, or 1e-9 from the 21st switch. The code then falls through to the final answer.
        bool tiny = false;
        if (work->run.primdual_switch >= 11 && work->run.shift_state == 1) {
            const double lim = work->run.primdual_switch >= 21 ? 1e-9 : 1e-10;
            tiny = true;
            for (int32_t i = 0; i < work->lp.num_rows; i++)
                if (std::fabs(pa->shift_vec[i]) > lim) tiny = false;
        }
        if (tiny) {
            primal_clear_shifts<Real>(work);
        } else {
            // Larger shifts have moved the point, so the optimum found belongs to the shifted
            // problem. A run that has switched before hands over to the other method; a first run
            // clears the shifts, recomputes and continues.
            work->factor.refactor_request = REFACTOR_RECOMPUTE;
            if (work->run.primdual_switch != 0) {
                work->run.shift_state = 0;
                work->status = SIMPLEX_STATUS_SWITCH_METHOD;
                return 1;
            }
            primal_clear_shifts<Real>(work);
            return 0;
        }
    }

    // Confirm on a fresh factor.
    const int32_t updates = simplex_arrays<Real>(work)->lu->updates;
    // Updates add rounding error, so neither optimality nor infeasibility is declared on an
    // updated factor. The request brings a new one, and the check is repeated there.
    if (updates > 0 || (work->pricing.pricing_rule == 0 && pp->iters_since_factor > 0)) {
        if (phase1) {
            work->factor.refactor_request = REFACTOR_RAY;
            pp->composite_phase1 = 0;
            pp->scan_pos = 0;
        } else {
            work->factor.refactor_request = REFACTOR_OPTIMAL;
        }
        return 0;
    }

    // Final answers.
    if (!phase1) {
        // A basic variable without lower bound is never classified against
        // its upper bound: the ratio tests keep it there once it is basic,
        // but a start basis may already violate it, and such a point is not
        // reported as optimal.
        for (int32_t p = 0; p < work->lp.num_rows; p++) {
            const int32_t v = simplex_arrays<Real>(work)->lu->head[p];
            // Row state 'F' means no finite lower bound, so xb is the plain value and can be
            // compared with ub directly.
            if (work->pricing.row_state[p] == 'F' && work->lp.ub[v] < work->lp.inf_bound &&
                simplex_arrays<Real>(work)->xb[p] > work->lp.ub[v] + work->run.feas_tol) {
                work->status = KSM_NUMERIC;
                return 1;
            }
        }
        work->status = KSM_OPTIMAL;
        return 1;
    }
    // Before infeasibility is declared, phase 1 becomes stricter in steps: the composite costs go,
    // then phase1_scale drops to low, then parked free columns return. Each step requests a
    // refactorization and returns 0, so the next one is reached only if the infeasibility
    // survives.
    const double low = std::min(1e-9, work->ratio.pivot_tol);
    // Nested solves below the first level skip the reduction of phase1_scale.
    const bool deep = env != nullptr && env->context.sub_solve_level > 1;
    if (pp->composite_phase1) {
        pp->composite_phase1 = 0;
        pp->scan_pos = 0;
        work->factor.refactor_request = REFACTOR_RAY;
        if (!deep) pp->phase1_scale = low;
        return 0;
    }
    if (!deep && pp->phase1_scale > low) {
        pp->scan_pos = 0;
        work->factor.refactor_request = REFACTOR_RAY;
        pp->phase1_scale = low;
        return 0;
    }
    // A free column parked earlier in phase 1 may still reduce the
    // infeasibility from the basis reached since: it is offered again
    // before the model is called infeasible (a few times per run, so that
    // a column parked again each time cannot hold the run).
    if (pp->parked_free_count > 0 && pp->parked_free_releases < MAX_PARKED_FREE_RELEASES) {
        pp->parked_free_releases++;
        release_parked_free(work);
        pp->scan_pos = 0;
        pp->duals_state = 0;
        pp->dj_state = 0;
        work->factor.refactor_request = REFACTOR_RAY;
        return 0;
    }
    work->status = KSM_INFEASIBLE;
    return 1;
}

// Measures the current point, watches for a stall and writes the line. It is more than output: it
// can change the phase 1 pricing or set a status that ends the loop.
template <typename Real>
void primal_log_progress(SimplexWork *work, WorkCounter *counter) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    const Real *ranges = primal_pricing_arrays<Real>(pp)->ranges;
    const Real *xb = simplex_arrays<Real>(work)->xb;
    Env *env = driver_env(work);
    pp->sdisp_last = pp->sdisp_iterations;
    const double obj = primal_objective_sum<Real>(work, 1);
    Real infeasibility = 0;
    for (int32_t p = 0; p < work->lp.num_rows; p++) {
        if (work->pricing.row_state[p] == 'F') continue;
        const Real x = xb[p];
        // xb is measured from the lower bound, so a feasible value lies between 0 and the range.
        // With a range of 4, an x of 6 adds 2 and an x of -1 adds 1.
        if (x < -work->run.feas_tol)
            infeasibility += -x;
        else if (ranges[p] < work->lp.inf_bound && x > ranges[p] + work->run.feas_tol)
            infeasibility += x - ranges[p];
    }
    const double inf_sum = static_cast<double>(infeasibility);
    work->run.objective = obj;
    work->pricing.primal_infeas_sum = inf_sum;
    pp->log_count += 1;
    bool stall;
    // While the last line was infeasible the infeasibility must fall, afterwards the objective.
    // The negated comparison also counts a NaN as a stall.
    if (pp->last_log_infeas > 1e-7)
        stall = !(inf_sum < pp->last_log_infeas - work->run.zero_tol);
    else
        stall = work->basis.superbasic_count == 0 && !(obj < pp->last_log_objective - work->run.zero_tol);
    if (pp->log_count > 1 && stall) pp->stall_count += 1;
    pp->last_log_infeas = inf_sum;
    pp->last_log_objective = obj;
    // More than ten stalled lines first end a composite phase 1. Giving up takes more than 50
    // stalls that also exceed a twentieth of all lines: 60 stalls in 1000 lines suffice, 60 in
    // 1300 do not.
    if (pp->stall_count > 10) {
        if (pp->pricing_stage == 1 && pp->composite_phase1) {
            pp->composite_phase1 = 0;
            pp->scan_pos = 0;
            pp->duals_state = 0;
            pp->dj_state = 0;
            work->factor.refactor_request = REFACTOR_RAY;
        } else if (pp->stall_count > 50 && 20 * pp->stall_count > pp->log_count) {
            const bool extended =
                work->run.primdual_switch >= 11 && simplex_extended_escalation(work);
            work->status = extended ? SIMPLEX_STATUS_EXTENDED : SIMPLEX_STATUS_SWITCH_METHOD;
        }
    }
    double dinf = work->pricing.dual_infeas_sum;
    // Remaining superbasics keep the printed dual infeasibility above the tolerance: two of them
    // at 1e-6 show at least 3e-6.
    if (work->basis.superbasic_count > 0)
        dinf = std::max(dinf, (work->basis.superbasic_count + 1) * work->run.opt_tol);
    (void)env;
    simplex_log(work, work->stats.iterations + work->stats.prior_iterations, pp->obj_sense * obj, inf_sum, dinf,
                0, 0, counter);
}

namespace {

// The run of primal_simplex_run.  0 or an error code (an overflow of the
// basic values among them, which primal_simplex_run turns into its
// outcome); a limit or a refused starting basis met by a factorization
// (primal_refactor) or a user callback's final status goes to *outcome
// and *final_status, and ends the steps at once.
template <typename Real>
int primal_simplex_steps(Model *model, WorkCounter *counter, SimplexRunOutcome *outcome,
                         int *final_status) {
    if (model == nullptr || model->simplex == nullptr) return ERR_DATA_NOT_AVAILABLE;
    SimplexWork *work = model->simplex;
    Env *env = model->env;
    // The current statuses are offered as a starting basis only if a factor exists whose fresh
    // flag is cleared; otherwise the start gets null.
    const int32_t *given =
        (simplex_arrays<Real>(work)->lu != nullptr && simplex_arrays<Real>(work)->lu->fresh == 0)
            ? work->basis.status
            : nullptr;
    KSM_TRY(primal_warm_start<Real>(model, given, counter, outcome, final_status));
    if (*outcome != SIMPLEX_RUN_NONE) return 0;
    PrimalPricing *pp = work->pricing.primal_pricing;
    if (pp == nullptr || work->status != 1) return 0;  // the start decided
    work->basis.start_flags |= 1;
    // With leave_pos neither -1 nor -2, the first pass goes through both primal_refactor and the
    // computation of the values.
    work->basis.leave_pos = -3;
    work->basis.enter_var = -1;
    int no_iter_passes = 0;
    double last_seen = -1.0;

    while (work->status == 1) {
        bool skip_to_callback = false;
        bool skip_refactor = false;
        // leave_pos tells what the last iteration left valid: -2 skips the factor and the values,
        // -1 only the factor. A pending request overrides both shortcuts.
        if (work->basis.leave_pos == -2 && work->factor.refactor_request == 0) {
            if (work->basis.enter_var == -1 && work->pricing.pricing_rule == 0) {
                if (work->stats.iterations == last_seen) {
                    // Guards against passes that make no iteration. The first pass at an iteration
                    // count sets the counter to 0, the next four raise it to 4, and the sixth
                    // changes the method.
                    if (no_iter_passes >= 4) work->status = SIMPLEX_STATUS_SWITCH_METHOD;
                    no_iter_passes++;
                } else {
                    no_iter_passes = 0;
                    last_seen = work->stats.iterations;
                }
            }
            skip_to_callback = true;
        } else if (work->basis.leave_pos == -1 && work->factor.refactor_request == 0) {
            skip_refactor = true;
        }
        if (work->status != 1) break;

        if (!skip_to_callback) {
            if (!skip_refactor) {
                KSM_TRY(primal_refactor<Real>(work, counter, outcome, final_status));
                if (*outcome != SIMPLEX_RUN_NONE) return 0;
                if (work->status < SIMPLEX_STATUS_REQUEST_BOUND || work->status != 1) break;
                if (work->factor.refactor_request != 0)
                    KSM_TRY(primal_select_pricing<Real>(env, work, counter));
            }
            KSM_TRY(work->pricing.pricing_rule != 0 ? primal_values_weighted<Real>(work, counter)
                                                    : primal_values<Real>(work, counter));
            work->basis.start_flags |= 2;
            KSM_TRY(intbasis_after_values(work));
            if (work->status != 1) break;
            // A request that survives the computation of the values means they cannot be used, so
            // the loop returns to the refactorization before any pricing.
            if (work->factor.refactor_request != 0) continue;

            // First arrival in phase 2.
            if (pp->pricing_stage == 1 && pp->infeas_count == 0) {
                pp->pricing_stage = 2;
                pp->duals_state = 0;
                pp->dj_state = 0;
                if (pp->parked_free_count > 0) release_parked_free(work);
                if (pp->feasibility_only) {
                    // If only feasibility is wanted, zero costs make the feasible point just
                    // reached optimal, and the regular check can confirm it.
                    for (int32_t j = 0; j < work->lp.num_cols; j++) work->lp.obj[j] = 0.0;
                    work->factor.refactor_request = REFACTOR_OPTIMAL;
                    continue;
                }
            }

            // Right after a factorization: the optimality check.
            const bool fresh = pp->iters_since_factor == 0 && pp->refresh_period <= 0;
            if (fresh) {
                const int done = primal_check_optimality<Real>(work, counter);
                work->basis.start_flags |= 4;
                if (done != 0) break;
            }

            // Progress line.
            double interval = pp->sdisp_interval;
            // Without a set interval, lines appear only at fresh checks and at least 100
            // iterations apart.
            if (interval == 0.0 && fresh) interval = 100.0;
            if (interval != 0.0 && pp->sdisp_iterations - pp->sdisp_last >= interval)
                primal_log_progress<Real>(work, counter);
            if (work->status != 1) break;
        }

        // Callback and limits.
        KSM_TRY(simplex_user_callback(env, counter, outcome, final_status));
        if (*outcome != SIMPLEX_RUN_NONE) return 0;
        int lim = env != nullptr ? check_limits(env, counter) : 0;
        if (lim == 0) simplex_check_limits(work, counter, &lim);
        if (lim != 0) work->status = lim;

        if (work->factor.refactor_request != 0) continue;
        if (work->status != 1) break;
        bool decided = false;
        KSM_TRY(primal_iterate<Real>(work, counter, &decided, outcome, final_status));
        if (*outcome != SIMPLEX_RUN_NONE) return 0;
        if (decided) break;
    }

    if (work->status == KSM_OPTIMAL) {
        // Computed again without the shift offset, because the progress line includes it. At an
        // optimum the bound equals the objective.
        const double obj = primal_objective_sum<Real>(work, 0);
        work->run.objective = obj;
        work->run.obj_bound = obj;
    } else if (work->status == SIMPLEX_STATUS_SWITCH_METHOD) {
        if (pp->feasibility_only)
            for (int32_t j = 0; j < work->lp.num_cols; j++) work->lp.obj[j] = 0.0;
        // This count drives the thresholds 11 and 21 used above, which loosen the acceptance tests
        // as the methods keep alternating.
        work->run.primdual_switch += 1;
    }
    return 0;
}

}  // namespace

// Common entry for both precisions. The outputs are set before anything can fail, so the caller
// reads defined values even when no model is loaded.
template <typename Real>
int primal_simplex_run(Model *model, WorkCounter *counter, SimplexRunOutcome *outcome,
                       int *final_status) {
    *outcome = SIMPLEX_RUN_NONE;
    *final_status = 0;
    // A proof row of an earlier dual run names a row of another basis.
    if (model->simplex != nullptr) model->simplex->infeasible_row = -1;
    return simplex_run_end(primal_simplex_steps<Real>(model, counter, outcome, final_status),
                           outcome);
}

// Double precision entry; primal_simplex_ext runs the same driver in long double.
int primal_simplex(Model *model, WorkCounter *counter, SimplexRunOutcome *outcome,
                   int *final_status) {
    return primal_simplex_run<double>(model, counter, outcome, final_status);
}

int primal_simplex_ext(Model *model, WorkCounter *counter, SimplexRunOutcome *outcome,
                       int *final_status) {
    return primal_simplex_run<long double>(model, counter, outcome, final_status);
}

#define PRIMAL_DRIVER_INSTANTIATE(Real)                                                          \
    template Real primal_var_value<Real>(const SimplexWork *, int32_t);                          \
    template double primal_objective_sum<Real>(const SimplexWork *, int);                        \
    template void primal_clear_shifts<Real>(SimplexWork *);                                      \
    template int primal_refactor<Real>(SimplexWork *, WorkCounter *, SimplexRunOutcome *, int *); \
    template int primal_select_pricing<Real>(Env *, SimplexWork *, WorkCounter *);               \
    template int primal_check_optimality<Real>(SimplexWork *, WorkCounter *);                    \
    template void primal_log_progress<Real>(SimplexWork *, WorkCounter *);                       \
    template int primal_simplex_run<Real>(Model *, WorkCounter *, SimplexRunOutcome *, int *);

// The templates are defined in a source file, so other sources can link only to the two precisions
// instantiated here.
PRIMAL_DRIVER_INSTANTIATE(double)
PRIMAL_DRIVER_INSTANTIATE(long double)
